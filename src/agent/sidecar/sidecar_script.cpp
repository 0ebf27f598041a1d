#include "agent/sidecar/sidecar_script.hpp"

namespace oriel::agent {

// The support folder and the socket name must match SidecarBridge::socketPath.
const std::string_view sidecarScript = R"PY(#!/usr/bin/env python3
"""Oriel Bridge sidecar for Antigravity.

Listens on a Unix-domain socket in the bridge's support folder, answers status probes
and posts companion messages into desktop conversations through agentapi.
One JSON request line per connection, one JSON reply line.
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading

SOCK_DIR = os.path.expanduser("~/.local/share/Tidewell")
SOCK_PATH = os.path.join(SOCK_DIR, "sidecar.sock")
FALLBACK_AGENTAPI = os.path.expanduser("~/.gemini/antigravity/bin/agentapi")
READ_CHUNK = 4096
MAX_REQUEST = 262144
BACKLOG = 16
RUN_TIMEOUT = 20
PHONE_TAG = "[iPhone Companion] "
POST_TITLE = "iPhone Companion"


def find_agentapi():
    found = shutil.which("agentapi")
    if found:
        return found
    if os.path.isfile(FALLBACK_AGENTAPI):
        return FALLBACK_AGENTAPI
    return None


def run_agentapi(args):
    tool = find_agentapi()
    if not tool:
        return {"ok": False, "error": "agentapi binary not found"}
    try:
        proc = subprocess.run(
            [tool] + args,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=RUN_TIMEOUT,
        )
        out = proc.stdout.strip()
        err = proc.stderr.strip()
        if proc.returncode == 0:
            if out:
                try:
                    parsed = json.loads(out)
                except ValueError:
                    parsed = None
                if isinstance(parsed, dict) and parsed.get("error"):
                    return {"ok": False, "error": str(parsed["error"])}
            return {"ok": True, "output": out}
        return {"ok": False, "error": err or out or "exit %d" % proc.returncode}
    except Exception as exc:
        return {"ok": False, "error": str(exc)}


def text_member(request, name):
    return str(request.get(name, "")).strip()


def is_safe_conversation_id(conversation_id):
    # The id goes to agentapi as a positional argument and may name a conversation's
    # folder there: it must read neither as an option nor as a path.
    if conversation_id.startswith("-") or conversation_id in (".", ".."):
        return False
    return "/" not in conversation_id and "\0" not in conversation_id


def answer(request):
    action = request.get("action")
    if action == "status":
        return {
            "ok": bool(os.environ.get("ANTIGRAVITY_LS_ADDRESS")),
            "agentapi": find_agentapi() or "",
        }
    if action == "send_message":
        conversation_id = text_member(request, "conversation_id")
        content = text_member(request, "content")
        if not conversation_id or not content:
            return {"ok": False, "error": "missing conversation_id or content"}
        if not is_safe_conversation_id(conversation_id):
            return {"ok": False, "error": "invalid conversation_id"}
        if not content.startswith(PHONE_TAG):
            content = PHONE_TAG + content
        return run_agentapi(["send-message", "--title=" + POST_TITLE, conversation_id, content])
    if action == "new_conversation":
        prompt = text_member(request, "prompt")
        title = text_member(request, "title")
        if not prompt:
            return {"ok": False, "error": "missing prompt"}
        args = ["new-conversation"]
        if title:
            args.append("--title=" + title)
        args.append(prompt)
        return run_agentapi(args)
    return {"ok": False, "error": "unknown action: " + str(action)}


def peer_is_own_user(conn):
    # Whoever connects can post into the user's IDE: serve only the user's own processes.
    try:
        creds = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("iII"))
        _pid, uid, _gid = struct.unpack("iII", creds)
    except (OSError, AttributeError, struct.error):
        return False
    return uid == os.getuid()


def send_reply(conn, reply):
    conn.sendall((json.dumps(reply) + "\n").encode("utf-8"))


def handle_client(conn):
    try:
        if not peer_is_own_user(conn):
            return
        data = b""
        while b"\n" not in data and len(data) < MAX_REQUEST:
            chunk = conn.recv(READ_CHUNK)
            if not chunk:
                break
            data += chunk
        line = data.split(b"\n", 1)[0].decode("utf-8", errors="replace").strip()
        if not line:
            return
        send_reply(conn, answer(json.loads(line)))
    except Exception as exc:
        try:
            send_reply(conn, {"ok": False, "error": str(exc)})
        except Exception:
            pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    os.makedirs(SOCK_DIR, mode=0o700, exist_ok=True)
    if os.path.lexists(SOCK_PATH):
        try:
            os.unlink(SOCK_PATH)
        except OSError:
            pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # The socket file is born owner-only; the mask goes back before any child inherits it.
    previous_mask = os.umask(0o177)
    try:
        server.bind(SOCK_PATH)
    finally:
        os.umask(previous_mask)
    os.chmod(SOCK_PATH, 0o600)
    server.listen(BACKLOG)
    sys.stderr.write("[tidewell sidecar] listening on " + SOCK_PATH + "\n")
    sys.stderr.flush()
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle_client, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
)PY";

} // namespace oriel::agent
