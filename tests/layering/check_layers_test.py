"""The layering check against small trees made for each fault it must find,
and for the includes it must let through."""
import os
import tempfile
import unittest

import check_layers

# model <- track <- vehicle <- planner <- client; text beside model, below
# track, to show that the layers form a graph and not only a chain. Above
# them a tool's library (arena) beside another (view), a program's own source
# in the arena's folder that links both, a tool's tests in a folder of the
# tool's, and track2, a higher layer whose folder's name begins with track's.
LAYERS = {'text': (['src/text'], []), 'model': (['src/model'], []),
          'track': (['src/track'], ['model', 'text']), 'vehicle': (['src/vehicle'], ['track']),
          'planner': (['src/planner'], ['vehicle']), 'client': (['src/client'], ['planner']),
          'track2': (['src/track2'], ['planner']),
          'arena': (['arena'], ['track']), 'view': (['view'], ['client']),
          'kartpilot-arena': (['arena/main.cpp'], ['arena', 'view']),
          'arena_tests': (['arena/tests'], ['arena', 'support']),
          'support': (['tests/support'], ['client']), 'tests': (['tests'], ['client', 'support'])}
BEGIN = 'src/planner/internal/kernel_begin.h'
END = 'src/planner/internal/kernel_end.h'
REGION = {'src/planner/internal/kernel.h'}

# The headers every tree holds; each case adds its own files.
BASE = {
    'src/text/text.h': '#pragma once\n',
    'src/model/model.h': '#pragma once\n',
    'src/track/route.h': '#pragma once\n#include "model/model.h"\n#include "text/text.h"\n',
    'src/vehicle/vehicle.h': '#pragma once\n#include "track/route.h"\n',
    'src/planner/planner.h': '#pragma once\n#include "vehicle/vehicle.h"\n',
    'src/planner/internal/lanes.h': '#pragma once\n#include "planner/planner.h"\n',
    'src/planner/internal/kernel_begin.h': '#include <cmath>\n#include "planner/internal/lanes.h"\n',
    'src/planner/internal/kernel.h': '// the template\n',
    'src/planner/internal/kernel_end.h': '// closes\n',
    'src/client/client.h': '#pragma once\n#include "planner/planner.h"\n',
    'src/track2/track2.h': '#pragma once\n#include "planner/planner.h"\n',
    'arena/server.h': '#pragma once\n#include "track/route.h"\n',
    'arena/main.cpp': '#include "arena/server.h"\n#include "view/view.h"\n',
    'arena/tests/scripted.h': '#pragma once\n#include "arena/server.h"\n'
                              '#include "support/temp_dir.h"\n',
    'view/view.h': '#pragma once\n#include "client/client.h"\n',
    'tests/support/temp_dir.h': '#pragma once\n',
}

KERNEL_OK = ('#include "planner/internal/kernel_begin.h"\n'
             '#include "planner/internal/kernel.h"\n'
             '#include "planner/internal/kernel_end.h"\n')


def check(files, allowed=frozenset(), layers=None):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**BASE, **files}.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        return check_layers.check_tree(root, layers or LAYERS, set(allowed), BEGIN, END, REGION)


class LayeringCheck(unittest.TestCase):
    def test_faults_name_the_file_and_both_layers(self):
        cases = [
            ('a relative include out of a lower layer',
             {'src/vehicle/probe.cpp': '#include "../planner/planner.h"\n'},
             ['src/vehicle/probe.cpp:1', 'climbs out of layer vehicle (into layer planner)',
              'layer vehicle includes layer planner']),
            ('a relative include out of a layer, even downward',
             {'src/vehicle/probe.cpp': '#include "../track/route.h"\n'},
             ['climbs out of layer vehicle (into layer track)']),
            ('a root name of a higher layer',
             {'src/model/probe.h': '#include "track/route.h"\n'},
             ['src/model/probe.h:1', 'layer model includes layer track']),
            ('angle brackets',
             {'src/track/probe.cpp': '#include <vehicle/vehicle.h>\n'},
             ['layer track includes layer vehicle']),
            ('a spelling through the source folder',
             {'src/track/probe.cpp': '#include "src/client/client.h"\n'},
             ['layer track includes layer client']),
            ('a higher layer header that does not exist',
             {'src/model/probe.cpp': '#include "planner/missing.h"\n'},
             ['layer model includes layer planner']),
            ('an include line spaced out',
             {'src/track/probe.cpp': '  #  include "planner/planner.h"\n'},
             ['layer track includes layer planner']),
            ('a layer beside, not below',
             {'src/text/probe.cpp': '#include "model/model.h"\n'},
             ['layer text includes layer model']),
            ('an internal header from a higher layer',
             {'src/client/probe.cpp': '#include "planner/internal/lanes.h"\n'},
             ['src/client/probe.cpp:1', 'internal to layer planner', 'layer client']),
            ('an internal header from a tool',
             {'tests/bench.cpp': '#include "planner/internal/lanes.h"\n'},
             ['tests/bench.cpp:1', 'src/planner/internal/lanes.h is internal to layer planner']),
            ('a header inside a kernel region',
             {'src/planner/kernel_sse.cpp': '#include "planner/internal/kernel_begin.h"\n'
                                            '#include "vehicle/vehicle.h"\n'
                                            '#include "planner/internal/kernel.h"\n'
                                            '#include "planner/internal/kernel_end.h"\n'},
             ['src/planner/kernel_sse.cpp:2', 'inside the kernel region opened on line 1']),
            ('a system header inside a kernel region',
             {'src/planner/kernel_sse.cpp': KERNEL_OK.replace('kernel.h"\n', 'kernel.h"\n#include <vector>\n', 1)},
             ['src/planner/kernel_sse.cpp:3', 'vector', 'inside the kernel region']),
            ('a region left open',
             {'src/planner/kernel_sse.cpp': '#include "planner/internal/kernel_begin.h"\n'
                                            '#include "planner/internal/kernel.h"\n'},
             ['src/planner/kernel_sse.cpp:1', 'not closed']),
            ('the region\'s template including a header',
             {'src/planner/internal/kernel.h': '#include "planner/planner.h"\n'},
             ['src/planner/internal/kernel.h:1', 'includes nothing']),
            ('a folder under src that is no layer',
             {'src/stray/stray.cpp': '#include "model/model.h"\n'},
             ['src/stray is a folder of no layer', 'src/stray/stray.cpp lies in no layer']),
            ('a folder of the tree that is no layer',
             {'tools/tool.cpp': '#include "model/model.h"\n'},
             ['tools/tool.cpp lies in no layer']),
            ('a relative include into a sibling whose name begins the same',
             {'src/track/probe.cpp': '#include "../track2/track2.h"\n'},
             ['src/track/probe.cpp:1', 'climbs out of layer track (into layer track2)',
              'layer track includes layer track2']),
            ('a root name of a sibling whose name begins the same',
             {'src/track/probe.cpp': '#include "track2/track2.h"\n'},
             ['layer track includes layer track2']),
            ('a relative include within the layer',
             {'src/planner/internal/more.h': '#include "../planner.h"\n'},
             ['src/planner/internal/more.h:1', 'unqualified', 'src/planner/planner.h']),
            ('a header beside the file by its bare name, in a driver layer',
             {'src/planner/internal/more.h': '#include "lanes.h"\n'},
             ['src/planner/internal/more.h:1', 'unqualified', 'layer planner']),
            ('a header beside the file by its bare name, in a tool',
             {'arena/race.cpp': '#include "server.h"\n'},
             ['arena/race.cpp:1: #include "server.h" is unqualified', 'arena/server.h (layer arena)',
              '"arena/server.h"']),
            ('a tool\'s test header by its bare name',
             {'arena/tests/race_test.cpp': '#include "scripted.h"\n'},
             ['arena/tests/race_test.cpp:1', 'unqualified', 'layer arena_tests']),
            ('a test support header by a path from the tests folder',
             {'arena/tests/race_test.cpp': '#include "../../tests/support/temp_dir.h"\n'},
             ['climbs out of layer arena_tests', 'unqualified']),
            ('a tool\'s library including a tool beside it',
             {'arena/race.cpp': '#include "view/view.h"\n'},
             ['arena/race.cpp:1', 'layer arena includes layer view']),
            ('a tool\'s library including a driver layer it does not link',
             {'arena/race.cpp': '#include "client/client.h"\n'},
             ['layer arena includes layer client']),
            ('a tool\'s library including its tests',
             {'arena/race.cpp': '#include "arena/tests/scripted.h"\n'},
             ['layer arena includes layer arena_tests']),
            ('a driver layer including a tool',
             {'src/client/probe.cpp': '#include "arena/server.h"\n'},
             ['layer client includes layer arena']),
            ('a tool\'s tests including a tool they do not link',
             {'arena/tests/race_test.cpp': '#include "view/view.h"\n'},
             ['layer arena_tests includes layer view']),
        ]
        for name, files, wanted in cases:
            with self.subTest(name):
                faults = '\n'.join(check(files))
                for piece in wanted:
                    self.assertIn(piece, faults)

    def test_what_the_layering_allows(self):
        cases = [
            ('the base tree', {}),
            ('own and lower headers by root name, at any depth',
             {'src/planner/search.cpp': '#include "planner/planner.h"\n#include "model/model.h"\n'
                                        '#include "text/text.h"\n#include <vector>\n'}),
            ('a layer\'s own internal headers',
             {'src/planner/internal/more.h': '#include "planner/internal/lanes.h"\n',
              'src/planner/fast.cpp': '#include "planner/internal/lanes.h"\n'}),
            ('a higher layer whose folder\'s name begins with a lower one\'s',
             {'src/track2/probe.cpp': '#include "planner/planner.h"\n#include "track/route.h"\n'}),
            ('a program\'s own source in a library\'s folder, seeing what it links',
             {'arena/bot.cpp': '#include "arena/server.h"\n#include "text/text.h"\n'}),
            ('a tool\'s tests with their own headers and the test support',
             {'arena/tests/race_test.cpp': '#include "arena/tests/scripted.h"\n'
                                           '#include "support/temp_dir.h"\n#include <gtest/gtest.h>\n'}),
            ('a kernel source that keeps the region',
             {'src/planner/kernel_sse.cpp': KERNEL_OK}),
            ('a tool including public headers and its own',
             {'view/main.cpp': '#include "view/view.h"\n#include "client/client.h"\n'
                               '#include "planner/planner.h"\n'}),
            ('a commented include is no include',
             {'src/track/ok.cpp': '// #include "client/client.h"\n'}),
        ]
        for name, files in cases:
            with self.subTest(name):
                self.assertEqual(check(files), [])

    def test_an_allowance_lets_one_file_reach_one_internal_header(self):
        files = {'tests/bench.cpp': '#include "planner/internal/lanes.h"\n',
                 'tests/other.cpp': '#include "planner/internal/lanes.h"\n'}
        faults = check(files, allowed={('tests/bench.cpp', 'src/planner/internal/lanes.h')})
        self.assertEqual(len(faults), 1)
        self.assertIn('tests/other.cpp:1', faults[0])

    def test_layers_that_link_in_a_circle_are_refused(self):
        with self.assertRaisesRegex(ValueError, 'circle'):
            check({}, layers={**LAYERS, 'model': (['src/model'], ['client'])})


class LayerList(unittest.TestCase):
    def test_a_layer_holds_every_place_it_is_named_with(self):
        layers = check_layers.parse_layers(['run:tool/main.cpp:text', 'run:tool/more.cpp:text',
                                            'text:src/text/:'])
        self.assertEqual(layers, {'run': (['tool/main.cpp', 'tool/more.cpp'], ['text']),
                                  'text': (['src/text'], [])})

    def test_entries_that_are_not_name_place_links_are_refused(self):
        cases = [(['text'], 'is not NAME:VALUE'), (['text:src/text'], 'NAME:PLACE:LINK'),
                 (['run:a.cpp:text', 'run:b.cpp:'], 'two lists of links')]
        for entries, wanted in cases:
            with self.subTest(entries):
                with self.assertRaisesRegex(ValueError, wanted):
                    check_layers.parse_layers(entries)


if __name__ == '__main__':
    unittest.main()
