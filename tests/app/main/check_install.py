#!/usr/bin/env python3
"""Installs the program with `cmake --install` into a folder whose name needs quoting, then checks
the folder: the program, its icon and a desktop launcher whose Exec starts that very program; and
that the folder still works once moved (no path of the build or of the first folder inside the
program). A folder whose name holds a control character that no launcher can hold is refused."""
import os
import shutil
import subprocess
import sys
import tempfile


def unescape_string(value):
    """A Desktop Entry string value: \\s, \\n, \\t, \\r and \\\\ escapes."""
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], value[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_exec(value):
    """The arguments of an Exec key, unquoted by the Desktop Entry rules."""
    args, i = [], 0
    while i < len(value):
        if value[i] == " ":
            i += 1
            continue
        arg = []
        if value[i] == '"':
            i += 1
            while value[i] != '"':
                if value[i] == "\\" and value[i + 1] in '"`$\\':
                    i += 1
                arg.append(value[i])
                i += 1
            i += 1
        else:
            while i < len(value) and value[i] != " ":
                arg.append(value[i])
                i += 1
        args.append("".join(arg).replace("%%", "%"))
    return args


def entry(path):
    keys = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                keys[key] = value
    return keys


def check(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        # A line break left unescaped would end the key there and start another.
        prefix = os.path.join(root, 'Oriel "Bridge" $HOME 100% `x`\tone\nline')
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)

        program = os.path.join(prefix, "bin", "oriel-bridge")
        check(os.access(program, os.X_OK), "no executable bin/oriel-bridge")
        check(os.path.isfile(os.path.join(prefix, "share/icons/hicolor/scalable/apps/oriel-bridge.svg")),
              "no application icon")
        launcher = entry(os.path.join(prefix, "share/applications/oriel-bridge.desktop"))
        check(launcher.get("Name") == "Oriel Bridge for Antigravity", "launcher name")
        check(launcher.get("Icon") == "oriel-bridge", "launcher icon")
        check(unescape_string(launcher["TryExec"]) == program, "TryExec: " + launcher["TryExec"])
        check(split_exec(unescape_string(launcher["Exec"])) == [program],
              "Exec does not start the installed program: " + launcher["Exec"])

        dynamic = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True).stdout
        for line in dynamic.splitlines():
            if "RUNPATH" in line or "RPATH" in line:
                check(os.path.abspath(build) not in line, "the program looks into the build folder: " + line)

        moved = os.path.join(root, "moved")
        shutil.move(prefix, moved)
        with open(os.path.join(moved, "bin", "oriel-bridge"), "rb") as f:
            check(prefix.encode() not in f.read(), "the program names the folder it was installed to")

        # Only the launcher's part of the install, which is where the refusal is.
        refused = os.path.join(root, "bell\x07")
        sources = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../src/app/main")
        result = subprocess.run(["cmake", "-DCMAKE_INSTALL_PREFIX=" + refused,
                                 "-DORIEL_LAUNCHER_TEMPLATE=" + os.path.join(sources, "oriel-bridge.desktop.in"),
                                 "-P", os.path.join(sources, "install_launcher.cmake")], capture_output=True)
        check(result.returncode != 0, "a folder whose name holds a control character was accepted")
        check(not os.path.exists(os.path.join(refused, "share")), "a launcher was written for that folder")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
