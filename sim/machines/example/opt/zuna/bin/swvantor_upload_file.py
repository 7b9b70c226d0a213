#!/usr/bin/env python3
# Stand-in of the maker's upload script on the simulated machine. It sends
# nothing: it checks its options, prints one line and records its arguments
# (the password as its SHA-256) in swvantor_upload_file.log beside itself.
import hashlib
import json
import os
import sys

OPTIONS = ("-name", "-password", "-filepath", "-project", "-comment")


def main():
    args = sys.argv[1:]
    values = {}
    if len(args) == 2 * len(OPTIONS):
        for i in range(0, len(args), 2):
            if args[i] in OPTIONS and args[i] not in values:
                values[args[i]] = args[i + 1]
    if len(values) != len(OPTIONS):
        print("usage: swvantor_upload_file.py -name N -password P -filepath F -project J -comment C",
              file=sys.stderr)
        return 2
    recorded = []
    for i in range(0, len(args), 2):
        value = args[i + 1]
        if args[i] == "-password":
            value = "sha256:" + hashlib.sha256(value.encode("utf-8", "surrogateescape")).hexdigest()
        recorded += [args[i], value]
    log = os.path.join(os.path.dirname(os.path.abspath(__file__)), "swvantor_upload_file.log")
    with open(log, "a") as out:
        out.write(json.dumps({"script": sys.argv[0], "args": recorded}) + "\n")
    print("upload " + values["-filepath"] + " to project " + values["-project"] + ": done")
    return 0


sys.exit(main())
