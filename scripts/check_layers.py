#!/usr/bin/env python3
"""Fails when a library includes one above it.

The layers are the rows of the layout table in README.md, from the ground
up. A source file under a top-level folder may include headers of its own
folder and of the folders in the rows above, never of a folder in a row
below. Every top-level folder needs a row.

  scripts/check_layers.py [ROOT]   checks the tree at ROOT (default: this one)
  scripts/check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

SOURCES = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layers(root):
    """Folder name -> row number of the README's layout table."""
    with open(os.path.join(root, 'README.md'), encoding='utf-8') as f:
        text = f.read()
    if '\n## Layout\n' not in text:
        raise SystemExit('check_layers: README.md has no "## Layout" section')
    table = text.split('\n## Layout\n', 1)[1].split('\n## ', 1)[0]
    rank = {}
    for line in table.splitlines():
        cells = line.split('|')
        if len(cells) < 3 or not cells[1].strip().startswith('`'):
            continue
        row = len(set(rank.values()))
        for name in re.findall(r'`([^`/]+)/`', cells[1]):
            rank[name] = row
    return rank


def check(root):
    """The problems found in the tree at root, one line each."""
    rank = layers(root)
    folders = sorted(d for d in os.listdir(root)
                     if os.path.isdir(os.path.join(root, d)) and not d.startswith('.') and not d.startswith('build'))
    problems = [f'README.md: the layout table has no row for {d}/' for d in folders if d not in rank]
    files = 0
    for top in folders:
        if top not in rank:
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCES):
                    continue
                files += 1
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or '/' not in m.group(1):
                            continue
                        target = m.group(1).split('/', 1)[0]
                        if target not in rank:
                            if target in folders:
                                problems.append(f'{rel}:{number}: includes {m.group(1)}, whose folder has no row')
                            continue
                        if rank[target] > rank[top]:
                            problems.append(f'{rel}:{number}: {top}/ includes {m.group(1)}, '
                                            f'but {target}/ sits above {top}/')
    return files, problems


def self_test():
    """The check passes a downward include and fails an upward one."""
    readme = '# t\n\n## Layout\n\n| folder | what |\n|---|---|\n| `low/` | x |\n| `high/`, `top/` | y |\n\n## Next\n'
    cases = [('high', 'low', True), ('low', 'low', True), ('top', 'high', True), ('low', 'high', False)]
    for source, target, ok in cases:
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, 'README.md'), 'w') as f:
                f.write(readme)
            for d in ('low', 'high', 'top'):
                os.makedirs(os.path.join(root, d, 'sub'))
                open(os.path.join(root, d, 'sub', 'a.h'), 'w').close()
            with open(os.path.join(root, source, 'sub', 'b.cpp'), 'w') as f:
                f.write(f'#include <vector>\n#include "{target}/sub/a.h"\n')
            _, problems = check(root)
            if (not problems) != ok:
                print(f'self-test: {source}/ including {target}/ gave {problems or "no problem"}')
                return 1
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, 'README.md'), 'w') as f:
            f.write(readme)
        os.makedirs(os.path.join(root, 'extra'))
        if not check(root)[1]:
            print('self-test: a folder without a row passed')
            return 1
    print('check_layers self-test: 5 passed, 0 failed')
    return 0


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files, problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f'check_layers: {len(problems)} upward or unlisted include(s) in {files} files')
        return 1
    print(f'check_layers: {files} files, every include goes downward')
    return 0


if __name__ == '__main__':
    sys.exit(main())
