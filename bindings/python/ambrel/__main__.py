"""python3 -m ambrel: the power picture for people, as `ambrel-status --text`
prints it; with --json, as the library's JSON text."""
import argparse
import sys

import ambrel
from ambrel._text import report


def main() -> int:
    parser = argparse.ArgumentParser(prog="python3 -m ambrel",
                                     description="Prints the machine's power picture as the ambrel library reports it.")
    parser.add_argument("--json", action="store_true", help="the library's JSON text instead of lines for people")
    parser.add_argument("--library", metavar="FILE", help="load this library file")
    arguments = parser.parse_args()
    try:
        library = ambrel.load(arguments.library)
    except ambrel.AmbrelError as error:
        print(f"python3 -m ambrel: {error}", file=sys.stderr)
        return 1
    if arguments.json:
        sys.stdout.write(library.power_text() + "\n")
    else:
        sys.stdout.write(report(dict(library.power())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
