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

    from orca import orca, orca_platform, settings_manager

    # Orca 48 (Debian 13) reaches its settings manager through the module's
    # get_manager() and names its methods in snake case; Orca 43 (Debian 12)
    # had getManager() and getPrefsDir().
    if hasattr(settings_manager, "get_manager"):
        manager = settings_manager.get_manager()
        prefs_dir = manager.get_prefs_dir
    else:
        manager = settings_manager.getManager()
        prefs_dir = manager.getPrefsDir
    if not manager:
        print("no settings manager", file=sys.stderr)
        return 1
    print(f"orca_logged.py: Orca {orca_platform.version}", file=sys.stderr)
    manager.activate(sys.argv[2], {})
    sys.path.insert(0, prefs_dir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(main())
