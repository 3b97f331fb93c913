"""`python -m tarnel`: the `tarnel` command (see `tarnel --help`)."""
from tarnel.cli import main

raise SystemExit(main())
