#!/usr/bin/python3
"""The plain careful copy that bench/compare-install-many.sh measures the
updater against: every name of NAMES_FILE (one a line) fetched from URL over
one keep-alive connection, written to a temporary file in DIR, flushed,
renamed over DIR/name, and the folder flushed after each rename.

    careful-copy.py URL NAMES_FILE DIR
"""
import http.client
import os
import sys
import urllib.parse


def main():
    url, names_file, folder = sys.argv[1:4]
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port)
    with open(names_file) as f:
        names = [line.strip() for line in f if line.strip()]
    dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    for name in names:
        conn.request("GET", parts.path + name)
        response = conn.getresponse()
        body = response.read()
        if response.status != 200:
            sys.exit("%s: HTTP %d" % (name, response.status))
        temp = "." + name + ".tmp"
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd)
        view = memoryview(body)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
        os.close(fd)
        os.rename(temp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
        os.fsync(dir_fd)
    os.close(dir_fd)
    conn.close()


main()
