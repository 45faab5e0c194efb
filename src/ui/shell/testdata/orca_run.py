#!/usr/bin/env python3
"""Runs the screen reader Orca (Debian's package) for the window tests.

    orca_run.py DEBUG_FILE PREFS_DIR

As `orca --debug --debug-file DEBUG_FILE --user-prefs PREFS_DIR` does, but
the debug file is written line by line (the test reads what Orca says from
its "SPEECH OUTPUT" lines while Orca runs), and without refusing to start
beside another Orca of the same user (tests run side by side, each with a
session of its own).
"""

import sys

import pyatspi  # noqa: F401  (as Orca's own launcher loads it first)
from orca import debug

debug_path, prefs = sys.argv[1], sys.argv[2]
debug.debugLevel = debug.LEVEL_INFO
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(debug_path, "w", buffering=1, encoding="utf-8")

from orca import orca  # noqa: E402

manager = orca.getSettingsManager()
manager.activate(prefs, {})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
