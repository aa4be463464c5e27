#!/usr/bin/env python3
"""Writes the Windows release: one zip of the three programs, the manual and
the programs' SHA-256 sums.

    windows_zip.py OUTPUT.zip BIN_DIR MANUAL.html

The entries lie at the zip's top, so that the folder it is unpacked into is
the program's folder (where razere.exe keeps Config.ini). Python's zipfile
marks a non-ASCII name as UTF-8 (flag bit 11), which Windows' Explorer and
every current unzip honour; without it 使用说明.html would unpack as
mojibake under the reader's code page.
"""
import hashlib
import os
import pathlib
import sys
import time
import zipfile

PROGRAMS = ["razere.exe", "razere-cli.exe", "razere-gen.exe"]
MANUAL_NAME = "使用说明.html"


def entry(name: str, mtime: float, mode: int) -> zipfile.ZipInfo:
    info = zipfile.ZipInfo(name, time.localtime(mtime)[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = mode << 16
    return info


def main() -> None:
    if len(sys.argv) != 4:
        sys.exit("usage: windows_zip.py OUTPUT.zip BIN_DIR MANUAL.html")
    output, bin_dir, manual = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    programs = [bin_dir / p for p in PROGRAMS]
    for f in programs + [manual]:
        if not f.is_file():
            sys.exit(f"windows_zip.py: {f} not found")

    # sha256sum's text form: "<hex>  <name>", one line each.
    sums = "".join(f"{hashlib.sha256(p.read_bytes()).hexdigest()}  {p.name}\n" for p in programs)
    newest = max(p.stat().st_mtime for p in programs)

    partial = output.with_name(output.name + ".part")
    with zipfile.ZipFile(partial, "w") as z:
        for p in programs:
            z.writestr(entry(p.name, p.stat().st_mtime, 0o755), p.read_bytes())
        z.writestr(entry(MANUAL_NAME, manual.stat().st_mtime, 0o644), manual.read_bytes())
        z.writestr(entry("SHA256SUMS", newest, 0o644), sums.encode("ascii"))
    os.replace(partial, output)


if __name__ == "__main__":
    main()
