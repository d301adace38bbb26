#!/usr/bin/env python3
"""The launcher package the owner uploads (the console's launcher upload): one zip holding

  tavu-launcher.exe   the launcher, as built (signed when the build signs)
  TAVU-Setup.exe      the installer around that launcher
  launcher.json       the description: {"version": "<x.y.z>",
                        "launcher":  {"path": "tavu-launcher.exe", "size": N, "sha256": "<hex>"},
                        "installer": {"path": "TAVU-Setup.exe",    "size": N, "sha256": "<hex>"}}

launcher.json is stored uncompressed, so a reader needs no inflater to get at it; the executables are
deflated. Written to a temporary name and renamed, so a half-made package is never left under the name.

Usage: package.py <tavu-launcher.exe> <TAVU-Setup.exe> <version> <output zip>
"""
import hashlib
import json
import os
import sys
import zipfile


def describe(path, name):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return {"path": name, "size": os.path.getsize(path), "sha256": digest.hexdigest()}


def main():
    launcher, setup, version, out = sys.argv[1:5]
    description = {
        "version": version,
        "launcher": describe(launcher, "tavu-launcher.exe"),
        "installer": describe(setup, "TAVU-Setup.exe"),
    }
    text = json.dumps(description, separators=(",", ":")) + "\n"
    temp = out + ".part"
    with zipfile.ZipFile(temp, "w") as z:
        z.write(launcher, "tavu-launcher.exe", compress_type=zipfile.ZIP_DEFLATED)
        z.write(setup, "TAVU-Setup.exe", compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("launcher.json", text, compress_type=zipfile.ZIP_STORED)
    os.replace(temp, out)


if __name__ == "__main__":
    main()
