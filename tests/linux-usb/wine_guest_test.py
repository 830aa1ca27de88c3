#!/usr/bin/env python3
"""The Wine check in the Linux guest: prepares on this machine the folder
the guest gets (a copy of the booted Wine prefix template with winebus's
udev bus on, and the Windows programs), then boots the guest once with
RUNNER_COMMAND (run_guest_test.py and its options) and what Wine needs
there: this machine's /usr and /etc, the tests' sources and that folder
shared read-only over 9p (the guest's wine_root.sh makes a root of them and
runs guest/wine_hid_check.py in it), SMAP off and 768 MB.

  wine_guest_test.py --template DIR --work DIR --exe PATH... -- RUNNER_COMMAND...

The prefix is the Wine tests' template (`wineboot -i`). winebus's SDL bus
is turned off in it (`Enable SDL` = 0): with SDL on, only that bus starts
and no hidraw device is listed."""
import argparse
import shutil
import subprocess
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "wine"))
from wine_session import copy_prefix  # noqa: E402

WINEBUS_KEY = "[System\\\\CurrentControlSet\\\\Services\\\\winebus]"
SDL_OFF = '"Enable SDL"=dword:00000000'


def turn_sdl_off(system_reg: Path) -> None:
    """Sets winebus's `Enable SDL` to 0 in a prefix whose server is not running."""
    lines = system_reg.read_text(encoding="utf-8").splitlines()
    at = next((i for i, line in enumerate(lines) if line.split(" ")[0] == WINEBUS_KEY), None)
    if at is None:
        lines += ["", f"{WINEBUS_KEY} 0", SDL_OFF]
    else:
        end = at + 1
        while end < len(lines) and lines[end].strip() and not lines[end].startswith("["):
            end += 1
        lines = [line for line in lines[:end] if not line.startswith('"Enable SDL"=')] + [SDL_OFF] + lines[end:]
    system_reg.write_text("\n".join(lines) + "\n", encoding="utf-8")


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--template", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--exe", action="append", default=[])
    p.add_argument("runner", nargs=argparse.REMAINDER)
    a = p.parse_args()
    runner = a.runner[1:] if a.runner[:1] == ["--"] else a.runner

    template = Path(a.template) / "prefix"
    if not (template / "system.reg").exists():
        print(f"Wine guest test: no Wine prefix template at {template} (the wine_prefix_template test makes it)")
        return 1
    work = Path(a.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    copy_prefix(template, work / "prefix")
    turn_sdl_off(work / "prefix" / "system.reg")
    for folder in ("home", "tmp", "bin"):
        (work / folder).mkdir()
    for exe in a.exe:
        shutil.copy2(exe, work / "bin")
    shares = ["usr=/usr", "etc=/etc", f"tests={here.parent}", f"work={work}"]
    command = [*runner, "--cpu", "max,smap=off", "--memory", "768", "--no-strings"]
    for share in shares:
        command += ["--share", share]
    try:
        return subprocess.run(command).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
