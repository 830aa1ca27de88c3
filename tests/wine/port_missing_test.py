#!/usr/bin/env python3
"""The Windows build under Wine with "\\Device\\Tazlin0" = "COM7" listed but
no COM7 device: the port message, the start line, the open-failure message
for COM7 and status 1, with no key asked for. (Wine cannot refuse a second
open of a port, so the "in use" case of the same message is not shown here.)

Usage: port_missing_test.py PROGRAM.exe TEMPLATE_DIR WORK_DIR
"""
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "support"))
from host_texts import up_to_start_line  # noqa: E402
from outcome import report  # noqa: E402
from wine_session import SERIALCOMM, WineSession, console_bytes, result_failures  # noqa: E402

EXPECTED = up_to_start_line(7) + console_bytes("COM7ポートが存在しないか、既に使用中です\n")


def main():
    exe, template, work = sys.argv[1:4]
    with WineSession(work, template) as wine:
        wine.add_registry_value(SERIALCOMM, r"\Device\Tazlin0", "COM7")
        wine.unmap_com_port(7)
        result = wine.run(exe, [], timeout=60)
    return report(result_failures(result, EXPECTED, 1),
                  "Wine port-missing test: port message, open failure and status 1 as expected")


if __name__ == "__main__":
    sys.exit(main())
