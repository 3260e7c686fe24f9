#!/usr/bin/env python3
"""Runs the commands the README and the pages of docs/ promise to work, as
written and in order, and checks that every link between them leads somewhere.

Usage: readme_commands.py README BUILD_DIR SOURCE_DIR WORK_DIR

The pages are the README, then every page of docs/ in the order the README
first links it (a page it does not link comes last, by name). The commands are
their code lines that start the quick start (scripts/play), the arena with a
track, kartpilot-explain, kartpilot-view, kartpilot-season, a copy of a built
program or web/serve.mjs. They run in WORK_DIR, laid out as the source tree: build/release
is the build, tracks/ the source's, web/ a copy of it, and scripts/play is the source's
own, with its package and build steps (scripts/bootstrap, cmake) answered by
stubs, since the build is there already. Paths under /tmp/ are taken into
WORK_DIR/tmp/; a file the README names as a placeholder (match.jsonl) is the
quick start's recording. Each command runs in a network namespace of its own
where the system allows one (unshare), so that a port the README's commands
use by default (31337) may be busy on the machine. web/serve.mjs, which serves
until stopped, gets
--port 0 and is stopped once it prints its address. Every command must exit
0, and every file its comment or output promises (./oval.svg,
out/explanation-0.jsonl) must be there afterwards.
"""
import os
import re
import shutil
import subprocess
import sys

RUN = re.compile(r'^(?:[A-Z_]+=\S+\s+)*(?:time\s+)?'
                 r'(scripts/play\b|build/release/(?:explain|view|season)/|cp build/release/|'
                 r'build/release/arena/kartpilot-arena --track|node web/serve\.mjs)')
LINK = re.compile(r'\]\(([^)\s]+)\)')
PLACEHOLDER = re.compile(r'\[|PROGRAM|10\.0\.0\.5')


def commands(readme):
    """The README's code lines that run a tool, with their comments apart."""
    found, fenced, joined = [], False, ''
    for line in open(readme, encoding='utf-8'):
        line = line.rstrip('\n')
        if line.startswith('```'):
            fenced = not fenced
            continue
        code = line[4:] if line.startswith('    ') else (line if fenced else None)
        if code is None:
            continue
        if code.endswith('\\'):
            joined += code[:-1]
            continue
        code, joined = joined + code, ''
        command, _, comment = code.partition(' #')
        command = command.strip()
        if RUN.match(command) and not PLACEHOLDER.search(command):
            found.append((command, comment.strip()))
    return found


def pages(readme):
    """The README and the pages of docs/, in the order the README first links them."""
    docs = os.path.join(os.path.dirname(readme), 'docs')
    linked = []
    for target in LINK.findall(open(readme, encoding='utf-8').read()):
        path = os.path.normpath(os.path.join(os.path.dirname(readme), target.split('#')[0]))
        if path.endswith('.md') and os.path.isfile(path) and path not in linked:
            linked.append(path)
    rest = sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith('.md'))
    return [readme] + linked + [path for path in rest if path not in linked]


def anchor(heading):
    """The fragment a heading is linked by: lower case, punctuation dropped,
    blanks made hyphens."""
    text = re.sub(r'[^\w\s-]', '', heading.strip('# \n').lower())
    return re.sub(r'\s', '-', text)


def broken_links(page):
    """Links of a page to a file that is not there or a heading it lacks."""
    broken, here = [], os.path.dirname(page)
    for target in LINK.findall(open(page, encoding='utf-8').read()):
        if re.match(r'[a-z]+:', target):
            continue
        path, _, fragment = target.partition('#')
        path = os.path.normpath(os.path.join(here, path)) if path else page
        if not os.path.exists(path):
            broken.append(target)
        elif fragment and path.endswith('.md'):
            headings = [anchor(line) for line in open(path, encoding='utf-8') if line.startswith('#')]
            if fragment not in headings:
                broken.append(target)
    return broken


def lay_out(build_dir, source_dir, work):
    shutil.rmtree(work, ignore_errors=True)
    for folder in ('build', 'scripts', 'stubs', 'tmp'):
        os.makedirs(os.path.join(work, folder))
    os.symlink(build_dir, os.path.join(work, 'build', 'release'))
    for name in ('tracks', 'README.md'):
        os.symlink(os.path.join(source_dir, name), os.path.join(work, name))
    # A copy: web/serve.mjs runs as a program only when started by its own path.
    shutil.copytree(os.path.join(source_dir, 'web'), os.path.join(work, 'web'),
                    ignore=shutil.ignore_patterns('test', 'node_modules', 'test-output'))
    os.symlink(os.path.join(source_dir, 'scripts', 'play'), os.path.join(work, 'scripts', 'play'))
    for stub in (os.path.join(work, 'scripts', 'bootstrap'), os.path.join(work, 'stubs', 'cmake')):
        with open(stub, 'w') as f:
            f.write('#!/bin/sh\nexit 0\n')
        os.chmod(stub, 0o755)


def promised_files(command, comment, output):
    """Files a command's comment or output says it writes."""
    files = re.findall(r'\./([\w.-]+\.(?:svg|png))', comment)
    stem = re.search(r'(\S+)-tick-\d+\.svg', comment)
    if stem and '.png' in comment:
        files.append(stem.group(0)[:-4] + '.png')
    files += re.findall(r'\b(out/[\w.-]+\.(?:jsonl|svg))\b', output)
    files += re.findall(r'\s--out\s+(\S+)', command)
    return files


def shell():
    """The shell that runs a command: in a network namespace of its own, its
    loopback up, where the system allows one."""
    private = ['unshare', '--net', '--map-root-user', 'bash', '-c', 'ip link set lo up && eval "$0"']
    probe = subprocess.run(private[:-1] + ['ip link set lo up'], capture_output=True)
    return private if probe.returncode == 0 else ['bash', '-c']


def run_serve(command, work, env):
    server = subprocess.Popen(shell() + ['exec ' + command + ' --port 0'], cwd=work, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = server.stdout.readline()
    server.terminate()
    server.wait(timeout=10)
    if not line.startswith('http://127.0.0.1:'):
        return 'printed no address: ' + line + server.stdout.read()
    for path in command.split()[2:]:
        if not os.path.exists(os.path.join(work, path)):
            return 'serves ' + path + ', which is not there'
    return ''


def main():
    readme, build_dir, source_dir, work = sys.argv[1:5]
    lay_out(build_dir, source_dir, work)
    env = dict(os.environ, PATH=os.path.join(work, 'stubs') + os.pathsep + os.environ['PATH'])
    failures = []
    if not any(c.startswith('scripts/play') for c, _ in commands(readme)):
        failures.append('the README shows no scripts/play')
    found = []
    for page in pages(readme):
        found += commands(page)
        failures += ['%s links to %s, which is not there' % (os.path.relpath(page, source_dir), link)
                     for link in broken_links(page)]
    for command, comment in found:
        command = command.replace('/tmp/', os.path.join(work, 'tmp') + '/')
        if 'match.jsonl' in command and os.path.exists(os.path.join(work, 'out', 'recording-0.jsonl')):
            shutil.copyfile(os.path.join(work, 'out', 'recording-0.jsonl'),
                            os.path.join(work, 'match.jsonl'))
        print('$ ' + command, flush=True)
        if command.startswith('node '):
            problem = run_serve(command, work, env)
            if problem:
                failures.append(command + ': ' + problem)
            continue
        run = subprocess.run(shell() + [command], cwd=work, env=env, capture_output=True,
                             text=True, timeout=240)
        sys.stdout.write(run.stdout + run.stderr)
        if run.returncode != 0:
            failures.append('%s: exit status %d' % (command, run.returncode))
        for path in promised_files(command, comment, run.stdout):
            if not os.path.exists(os.path.join(work, path)):
                failures.append(command + ': promised ' + path + ', not written')
    for failure in failures:
        print('FAILED: ' + failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
