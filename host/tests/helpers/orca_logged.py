#!/usr/bin/python3
# Orca as /usr/bin/orca starts it, with its debug log written line by line.
#
#   orca_logged.py LOG PREFS_DIR
#
# Orca buffers its debug file until it ends or the buffer fills, and a test
# that ends it with SIGKILL (it ignores SIGTERM here) would read nothing; each
# line is flushed as it is written instead. Orca's own start refuses to run
# beside another Orca of the same user, which on a machine running several
# test desktops is always there: this start looks at none, and sets no
# process name that another Orca's look would find.
import sys

from orca import debug


def main():
    if len(sys.argv) != 3:
        print("usage: orca_logged.py LOG PREFS_DIR", file=sys.stderr)
        return 2
    debug.debugLevel = debug.LEVEL_ALL
    debug.eventDebugLevel = debug.LEVEL_OFF
    debug.debugFile = open(sys.argv[1], "w", buffering=1, encoding="utf-8")

    from orca import orca

    manager = orca.getSettingsManager()
    if not manager:
        print("no settings manager", file=sys.stderr)
        return 1
    manager.activate(sys.argv[2], {})
    sys.path.insert(0, manager.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(main())
