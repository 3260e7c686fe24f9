#!/usr/bin/env python3
"""Checks the layering over every source and header of the tree.

A layer is a place of the tree: a folder (a library of the driver, src/NAME,
or of a tool, arena/; the sources of programs or tests, bench/, arena/tests/)
or a program's own source files in a library's folder (arena/main.cpp). A
file belongs to the deepest place that holds it; every file belongs to one.
A layer may include its own headers and those of the layers it links,
directly or through others, and nothing above. Every quoted include is
written from a layer's name ("arena/server.h", not "server.h" nor
"../arena/server.h"), as the layers' include roots in the build tree name
them; an angle-bracket include that begins with a layer's name is held to
the same order. Headers under a layer's internal/ are for its own files
only; a file outside the layer may include one where an allowance names the
file and the header. A relative include that climbs out of a layer's folder
is refused whatever it reaches. In a kernel source, between the region's
begin and end headers, only the region's own headers may be included, and
they include nothing themselves.

The layers and their order are declared in CMake alone (kartpilot_library
and kartpilot_place), from the bottom up: text; recording and model; track;
vehicle; planner; client; cli; the tools' libraries; then the programs, the
benchmark, the fuzz targets and the tests.

  check_layers.py --source-dir DIR --layer NAME:PLACE:DEP,DEP ... \
      [--allow FILE:HEADER ...] --kernel-begin H --kernel-end H \
      [--kernel-allowed H ...]

Headers are written from their layer's name (planner/internal/x.h). Exits 0
when the layering holds, 1 with one line per fault otherwise, 2 for bad
usage. Every fault names the file, the include and both layers.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c')
SKIPPED_DIRS = {'build', 'node_modules'}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames
                             if not d.startswith('.') and d not in SKIPPED_DIRS
                             and not d.startswith('build'))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(dirpath, name), root)


def includes_of(root, path):
    """(line number, quote kind, included text) for every include line."""
    with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def inside(path, folder):
    """Whether a root-relative path lies in a folder (or is that file): a
    sibling whose name begins the same (src/track2 beside src/track) is not."""
    return path == folder or path.startswith(folder + '/')


def layer_of(path, layers):
    """The layer whose place (a folder or a file) holds a path relative to the
    root, the deepest one where places nest; or None."""
    best, depth = None, -1
    for name, (places, _) in layers.items():
        for place in places:
            if inside(path, place) and len(place) > depth:
                best, depth = name, len(place)
    return best


def folder_of(name, layers):
    """The folder a layer's name stands for at the head of an include: its
    first place that is no single source file."""
    for place in layers[name][0]:
        if not place.endswith(SOURCE_SUFFIXES):
            return place
    return None


def resolve(root, path, quote, text, layers):
    """The root-relative path an include reaches, and whether it exists.

    An include written from a layer's name ("arena/server.h") reaches into
    that layer's folder, as the layer's include root does for the compiler;
    any other spelling is looked up beside the including file (quoted only),
    then under the root. A spelling that reaches no file is read as if written
    from a layer's name when it begins with one, else beside the file."""
    first, _, rest = text.partition('/')
    here = os.path.dirname(path)
    folder = folder_of(first, layers) if first in layers and rest else None
    named = [os.path.join(folder, rest)] if folder else []
    tries = named + ([os.path.join(here, text)] if quote == '"' else []) + [text]
    for candidate in tries:
        normal = os.path.normpath(candidate)
        if not normal.startswith('..') and os.path.isfile(os.path.join(root, normal)):
            return normal.replace(os.sep, '/'), True
    return os.path.normpath(tries[0]).replace(os.sep, '/'), False


def is_qualified(text, layers):
    """Whether an include names its header from a layer's name, with no step
    up or aside on the way."""
    parts = text.split('/')
    return (len(parts) >= 2 and parts[0] in layers and folder_of(parts[0], layers) is not None
            and '..' not in parts and '.' not in parts)


def visible_layers(layers):
    """Each layer with the layers it may include: itself and every layer it
    links, directly or through others."""
    seen = {}

    def visit(name, trail):
        if name in seen:
            return seen[name]
        if name in trail:
            raise ValueError('the layers link in a circle: ' + ' -> '.join(trail + [name]))
        result = {name}
        for dep in layers[name][1]:
            if dep not in layers:
                raise ValueError(f'layer {name} links {dep}, which is no layer')
            result |= visit(dep, trail + [name])
        seen[name] = result
        return result

    for name in layers:
        visit(name, [])
    return seen


def is_internal(target, layer, layers):
    folder = folder_of(layer, layers)
    return folder is not None and inside(target, folder + '/internal')


def check_include(path, number, quote, text, target, layers, visible, allowed):
    """The faults of one include line."""
    where = f'{path}:{number}: #include {quote}{text}{">" if quote == "<" else quote}'
    own = layer_of(path, layers)
    reached = layer_of(target, layers)
    faults = []
    if '..' in text.split('/'):
        lands = os.path.normpath(os.path.join(os.path.dirname(path), text)).replace(os.sep, '/')
        into = f'layer {layer_of(lands, layers)}' if layer_of(lands, layers) else lands
        home = folder_of(own, layers) if own is not None else None
        if home is not None and not inside(lands, home):
            faults.append(f'{where} climbs out of layer {own} (into {into}): '
                          f'name another layer\'s header from its layer\'s root '
                          f'("model/model.h"), never by a relative path')
    if quote == '"' and not is_qualified(text, layers):
        in_layer = f'layer {reached}' if reached is not None else 'no layer'
        faults.append(f'{where} is unqualified: it reaches {target} ({in_layer}); write it from '
                      f'its layer\'s name, as "{reached or "LAYER"}/{os.path.basename(text)}"'
                      f' for a header at the top of that layer\'s folder')
    if reached is None:
        return faults
    if own is not None and reached not in visible[own]:
        faults.append(f'{where}: layer {own} includes layer {reached}, which is above it '
                      f'(layer {own} sees {", ".join(sorted(visible[own]))})')
    elif is_internal(target, reached, layers) and own != reached and (path, target) not in allowed:
        who = f'layer {own}' if own is not None else path
        faults.append(f'{where}: {target} is internal to layer {reached}; {who} may include '
                      f'only its public headers ({folder_of(reached, layers)}/*.h)')
    return faults


def check_kernel_region(root, path, resolved, begin, end, region_allowed):
    """The faults of a kernel source's region: only the region's headers
    between its begin and end, and those include nothing."""
    faults = []
    open_at = None
    for number, quote, text, target in resolved:
        if target == begin:
            if open_at is not None:
                faults.append(f'{path}:{number}: opens a kernel region inside another')
            open_at = number
        elif target == end:
            if open_at is None:
                faults.append(f'{path}:{number}: closes a kernel region that is not open')
            open_at = None
        elif open_at is not None and target not in region_allowed:
            faults.append(f'{path}:{number}: #include {quote}{text}: {target} is included inside '
                          f'the kernel region opened on line {open_at}; include it before '
                          f'{begin}, which only {", ".join(sorted(region_allowed))} may follow')
    if open_at is not None:
        faults.append(f'{path}:{open_at}: the kernel region opened here is not closed with {end}')
    return faults


def check_tree(root, layers, allowed, begin, end, region_allowed):
    """Every fault of the tree, one line each."""
    visible = visible_layers(layers)
    faults = []
    src = os.path.join(root, 'src')
    for name in sorted(os.listdir(src)) if os.path.isdir(src) else []:
        if os.path.isdir(os.path.join(src, name)) and layer_of(f'src/{name}/', layers) is None:
            faults.append(f'src/{name} is a folder of no layer: name it in the layer list')
    for path in source_files(root):
        if layer_of(path, layers) is None:
            faults.append(f'{path} lies in no layer: name its folder (or the file, for a '
                          f'program\'s own source) as a layer\'s place in CMake')
        resolved = []
        for number, quote, text in includes_of(root, path):
            target, _ = resolve(root, path, quote, text, layers)
            resolved.append((number, quote, text, target))
            faults += check_include(path, number, quote, text, target, layers, visible, allowed)
        if any(target == begin for _, _, _, target in resolved):
            faults += check_kernel_region(root, path, resolved, begin, end, region_allowed)
    for header in sorted(region_allowed):
        if os.path.isfile(os.path.join(root, header)):
            for number, quote, text in includes_of(root, header):
                faults.append(f'{header}:{number}: #include {quote}{text}: a header of the kernel '
                              f'region includes nothing, or the region would carry it')
    return faults


def parse_pairs(values, what):
    pairs = []
    for value in values:
        head, sep, tail = value.partition(':')
        if not sep or not head:
            raise ValueError(f'{what} "{value}" is not NAME:VALUE')
        pairs.append((head, tail))
    return pairs


def parse_layers(values):
    """NAME:PLACE:LINKS entries as {name: ([place, ...], [link, ...])}: a layer
    named more than once holds every place named, with the same links."""
    layers = {}
    for name, rest in parse_pairs(values, '--layer'):
        place, sep, links = rest.partition(':')
        if not sep or not place:
            raise ValueError(f'--layer "{name}:{rest}" is not NAME:PLACE:LINK,LINK')
        links = [link for link in links.split(',') if link]
        places, known = layers.setdefault(name, ([], links))
        if known != links:
            raise ValueError(f'layer {name} is named with two lists of links: '
                             f'{",".join(known)} and {",".join(links)}')
        places.append(place.rstrip('/'))
    return layers


def named_path(header, layers):
    """The root-relative path of a header written from its layer's name."""
    first, _, rest = header.partition('/')
    folder = folder_of(first, layers) if first in layers else None
    if folder is None:
        raise ValueError(f'{header} is not written from the name of a layer with a folder')
    return f'{folder}/{rest}'


def main(argv):
    parser = argparse.ArgumentParser(description='Checks the layering of the tree.')
    parser.add_argument('--source-dir', required=True)
    parser.add_argument('--layer', action='append', default=[], help='NAME:PLACE:DEP,DEP')
    parser.add_argument('--allow', action='append', default=[], help='FILE:HEADER')
    parser.add_argument('--kernel-begin', required=True)
    parser.add_argument('--kernel-end', required=True)
    parser.add_argument('--kernel-allowed', action='append', default=[])
    args = parser.parse_args(argv)
    try:
        layers = parse_layers(args.layer)
        if not layers:
            raise ValueError('no --layer given')
        allowed = {(f, named_path(h, layers)) for f, h in parse_pairs(args.allow, '--allow')}
        faults = check_tree(args.source_dir, layers, allowed,
                            named_path(args.kernel_begin, layers),
                            named_path(args.kernel_end, layers),
                            {named_path(h, layers) for h in args.kernel_allowed})
    except ValueError as error:
        print(f'check_layers.py: {error}', file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    if faults:
        print(f'the layering does not hold: {len(faults)} fault(s)')
        return 1
    print(f'the layering holds over {sum(1 for _ in source_files(args.source_dir))} files '
          f'and the layers {", ".join(layers)}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
