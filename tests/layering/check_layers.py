#!/usr/bin/env python3
"""Checks the driver's layering over every source and header of the tree.

A layer is a folder src/NAME built as one library; it may include its own
headers and those of the layers it links, directly or through others, and
nothing above. Its headers under src/NAME/internal/ are for its own files
only; a file outside the layer may include one where an allowance names the
file and the header. A relative include that climbs out of a layer's folder
is refused whatever it reaches. In a kernel source, between the region's
begin and end headers, only the region's own headers may be included, and
they include nothing themselves.

  check_layers.py --source-dir DIR --layer NAME:DEP,DEP ... \
      [--allow FILE:HEADER ...] --kernel-begin H --kernel-end H \
      [--kernel-allowed H ...]

Exits 0 when the layering holds, 1 with one line per fault otherwise, 2 for
bad usage. Every fault names the file, the include and both layers.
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


def layer_of(path, layers):
    """The layer whose folder holds a path relative to the root, or None."""
    parts = path.split('/')
    if len(parts) >= 3 and parts[0] == 'src' and parts[1] in layers:
        return parts[1]
    return None


def resolve(root, path, quote, text):
    """The root-relative path an include reaches, and whether it exists.

    Quoted includes are looked up beside the including file first, as the
    compiler does; then under src/ (the layers' include roots) and the root.
    A spelling that reaches no file is read as if under src/."""
    here = os.path.dirname(path)
    tries = ([os.path.join(here, text)] if quote == '"' else []) + [
        os.path.join('src', text), text]
    for candidate in tries:
        normal = os.path.normpath(candidate)
        if not normal.startswith('..') and os.path.isfile(os.path.join(root, normal)):
            return normal.replace(os.sep, '/'), True
    return os.path.normpath(os.path.join('src', text)).replace(os.sep, '/'), False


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
        for dep in layers[name]:
            if dep not in layers:
                raise ValueError(f'layer {name} links {dep}, which is no layer')
            result |= visit(dep, trail + [name])
        seen[name] = result
        return result

    for name in layers:
        visit(name, [])
    return seen


def is_internal(target, layer):
    return target.startswith(f'src/{layer}/internal/')


def check_include(path, number, quote, text, target, layers, visible, allowed):
    """The faults of one include line."""
    where = f'{path}:{number}: #include {quote}{text}{">" if quote == "<" else quote}'
    own = layer_of(path, layers)
    reached = layer_of(target, layers)
    faults = []
    if own is not None and '..' in text.split('/'):
        lands = os.path.normpath(os.path.join(os.path.dirname(path), text)).replace(os.sep, '/')
        if not lands.startswith(f'src/{own}/'):
            into = f'layer {layer_of(lands, layers)}' if layer_of(lands, layers) else lands
            faults.append(f'{where} climbs out of layer {own} (into {into}): '
                          f'name another layer\'s header from its layer\'s root '
                          f'("model/model.h"), never by a relative path')
    if reached is None:
        return faults
    if own is not None and reached not in visible[own]:
        faults.append(f'{where}: layer {own} includes layer {reached}, which is above it '
                      f'(layer {own} sees {", ".join(sorted(visible[own]))})')
    elif is_internal(target, reached) and own != reached and (path, target) not in allowed:
        who = f'layer {own}' if own is not None else path
        faults.append(f'{where}: {target} is internal to layer {reached}; {who} may include '
                      f'only its public headers (src/{reached}/*.h)')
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
        if os.path.isdir(os.path.join(src, name)) and name not in layers:
            faults.append(f'src/{name} is a folder of no layer: name it in the layer list')
    for path in source_files(root):
        resolved = []
        for number, quote, text in includes_of(root, path):
            target, _ = resolve(root, path, quote, text)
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


def main(argv):
    parser = argparse.ArgumentParser(description='Checks the layering of the tree.')
    parser.add_argument('--source-dir', required=True)
    parser.add_argument('--layer', action='append', default=[], help='NAME:DEP,DEP')
    parser.add_argument('--allow', action='append', default=[], help='FILE:HEADER')
    parser.add_argument('--kernel-begin', required=True)
    parser.add_argument('--kernel-end', required=True)
    parser.add_argument('--kernel-allowed', action='append', default=[])
    args = parser.parse_args(argv)
    try:
        layers = {name: [d for d in deps.split(',') if d]
                  for name, deps in parse_pairs(args.layer, '--layer')}
        allowed = {(f, 'src/' + h if not h.startswith('src/') else h)
                   for f, h in parse_pairs(args.allow, '--allow')}
        if not layers:
            raise ValueError('no --layer given')
        faults = check_tree(args.source_dir, layers, allowed, 'src/' + args.kernel_begin,
                            'src/' + args.kernel_end, {'src/' + h for h in args.kernel_allowed})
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
