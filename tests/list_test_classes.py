"""Prints, for each test module named, the ctest entries it runs as: one
line per test class ("module.Class"), or the module alone when it keeps one
fixture for all its classes (setUpModule) or cannot be loaded here (it then
runs whole and shows why it fails). Run by tests/CMakeLists.txt at configure
time, so a class added to a module is a test without any edit there.

Usage: list_test_classes.py FOLDER MODULE..."""

import os
import sys
import unittest


def test_classes(suite):
    """Names of the classes with tests in a suite, in the loader's order."""
    found = []
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            found += [name for name in test_classes(item) if name not in found]
        elif type(item).__name__ not in found:
            found.append(type(item).__name__)
    return found


def entries(module_name):
    try:
        module = __import__(module_name)
    except Exception as error:  # noqa: BLE001 - any failure: run it whole
        print('list_test_classes: %s runs whole: %s' % (module_name, error), file=sys.stderr)
        return [module_name]
    if hasattr(module, 'setUpModule'):
        return [module_name]
    classes = test_classes(unittest.TestLoader().loadTestsFromModule(module))
    return ['%s.%s' % (module_name, name) for name in classes] or [module_name]


def main():
    # Run at configure time: leave no bytecode in the source tree.
    sys.dont_write_bytecode = True
    folder = sys.argv[1]
    sys.path.insert(0, os.path.abspath(folder))
    os.chdir(folder)
    for name in sys.argv[2:]:
        for entry in entries(name):
            print(entry)


if __name__ == '__main__':
    main()
