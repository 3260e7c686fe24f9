#!/usr/bin/env python3
"""The driver's manual page tells its defaults true: started without
arguments, the driver connects to the address and port the page names as
the defaults of its arguments.

Usage: driver_page_defaults.py PAGE DRIVER

The page is the roff source (packaging/kartpilot.1). Each argument's
paragraph (after ".I address" and ".I port") names its default as
"(default VALUE)". The test listens there, in a network namespace of its
own where the system allows one (so that a busy port on the machine is no
obstacle), starts the driver without arguments and waits for its name.
"""
import os
import re
import socket
import subprocess
import sys


def page_defaults(page):
    """The default the page gives for each argument, by argument name."""
    defaults, argument = {}, None
    for line in open(page, encoding='utf-8'):
        line = line.rstrip('\n')
        named = re.match(r'\.I (address|port)$', line)
        if named:
            argument = named.group(1)
        elif line.startswith('.TP') or line.startswith('.SH'):
            argument = None
        elif argument and argument not in defaults:
            found = re.search(r'\(default ([^)\s]+)\)', line)
            if found:
                defaults[argument] = found.group(1)
    return defaults


def listen_and_wait(address, port, driver):
    """Listens on address:port, starts the driver without arguments and
    returns the first line it sends, or why there is none."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        server.bind((address, port))
    except OSError as error:
        return 'cannot listen on %s:%d: %s' % (address, port, error)
    server.listen(1)
    server.settimeout(10)
    player = subprocess.Popen([driver], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        connection, _ = server.accept()
        connection.settimeout(10)
        received = b''
        while b'\n' not in received:
            chunk = connection.recv(256)
            if not chunk:
                break
            received += chunk
        connection.close()
        return received.split(b'\n')[0].decode('utf-8', 'replace')
    except socket.timeout:
        return 'no connection to %s:%d within 10 s' % (address, port)
    finally:
        player.kill()
        player.wait()
        server.close()


def main():
    page, driver = sys.argv[1:3]
    if os.environ.get('DRIVER_PAGE_DEFAULTS_PRIVATE') is None:
        # Again, in a network namespace of its own with its loopback up.
        private = ['unshare', '--net', '--map-root-user', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"']
        probe = subprocess.run(private[:-1] + ['ip link set lo up'], capture_output=True)
        if probe.returncode == 0:
            env = dict(os.environ, DRIVER_PAGE_DEFAULTS_PRIVATE='1')
            return subprocess.run(private + [sys.executable] + sys.argv, env=env).returncode
    defaults = page_defaults(page)
    if set(defaults) != {'address', 'port'}:
        print('%s names no default for: %s' % (page, ', '.join(sorted({'address', 'port'} - set(defaults)))))
        return 1
    if not defaults['port'].isdigit():
        print('%s names the default port %s, which is no port' % (page, defaults['port']))
        return 1
    line = listen_and_wait(defaults['address'], int(defaults['port']), driver)
    if line != 'Pellumrin':
        print('the page names %s:%s as the default; there: %s' % (defaults['address'], defaults['port'], line))
        return 1
    print('the driver connects to %s:%s, as its page says' % (defaults['address'], defaults['port']))
    return 0


if __name__ == '__main__':
    sys.exit(main())
