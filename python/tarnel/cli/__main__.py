"""`python -m tarnel.cli`: the `tarnel` command."""
from tarnel.cli import main

raise SystemExit(main())
