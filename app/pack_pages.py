#!/usr/bin/env python3
"""Packs a page folder into a page archive: "app-settings.txt" stored,
every other file deflated; with a third argument, that file is stored as
"app-settings.txt" in place of the folder's.
Usage: pack_pages.py <page folder> <archive> [<app-settings.txt>]"""
import os
import sys
import zipfile


def main(folder, archive, settings=None):
    tmp = archive + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        if settings:
            z.write(settings, "app-settings.txt", compress_type=zipfile.ZIP_STORED)
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                entry = os.path.relpath(path, folder).replace(os.sep, "/")
                if settings and entry == "app-settings.txt":
                    continue
                method = zipfile.ZIP_STORED if entry == "app-settings.txt" else zipfile.ZIP_DEFLATED
                z.write(path, entry, compress_type=method)
    os.replace(tmp, archive)


if __name__ == "__main__":
    main(*sys.argv[1:4])
