"""Finding cameras by the UDP discovery request."""

from __future__ import annotations

import json
import socket
import time
from dataclasses import dataclass
from typing import Iterable, List, Optional

DISCOVERY_PORT = 50000
_REQUEST = json.dumps({"action": "discover", "type": "camera"}).encode()


@dataclass(frozen=True)
class CameraRow:
    """One camera a host serves, with the address a client should use.

    ``address`` is the row's "ip", except that a service bound to every
    interface announces "0.0.0.0": then it is the address the reply came from.
    """

    address: str
    port: int
    name: str
    serial: int
    free: bool
    announced_ip: str

    @property
    def url(self) -> str:
        return f"http://{self.address}:{self.port}"


def _rows(payload: bytes, sender: str) -> List[CameraRow]:
    try:
        rows = json.loads(payload)
    except ValueError:
        return []
    if not isinstance(rows, list):
        return []
    found = []
    for row in rows:
        if not isinstance(row, dict) or row.get("type") != "camera":
            continue
        ip = str(row.get("ip", ""))
        try:
            port, serial = int(row["port"]), int(row.get("serial", 0))
        except (KeyError, TypeError, ValueError):
            continue  # another responder's row, not one of this service
        found.append(CameraRow(address=sender if ip in ("", "0.0.0.0") else ip, port=port,
                               name=str(row.get("name", "")), serial=serial,
                               free=bool(row.get("free")), announced_ip=ip))
    return found


def discover(hosts: Optional[Iterable[str]] = None, timeout: float = 1.0,
             port: int = DISCOVERY_PORT) -> List[CameraRow]:
    """Asks hosts for their cameras and collects the answers for ``timeout`` seconds.

    Args:
        hosts: host names or addresses to ask by unicast; None broadcasts on
            the local network (255.255.255.255).
        timeout: how long to collect replies, in seconds (> 0).
        port: the discovery port.

    Returns:
        Every camera row received, ordered by address and port.
    """
    if not timeout > 0:
        raise ValueError(f"timeout must be positive, not {timeout!r}")
    targets = list(hosts) if hosts is not None else None
    if targets is not None and not all(isinstance(h, str) and h for h in targets):
        raise ValueError(f"hosts must be non-empty strings: {targets!r}")
    found = {}
    senders = set()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        if targets is None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            targets = ["255.255.255.255"]
        for host in targets:
            sock.sendto(_REQUEST, (host, port))
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            sock.settimeout(left)
            try:
                payload, (sender, _) = sock.recvfrom(65535)
            except socket.timeout:
                break
            senders.add(sender)
            for row in _rows(payload, sender):
                found[(row.address, row.port)] = row
            # Unicast: every asked host has answered, no need to wait further.
            if hosts is not None and len(senders) >= len(set(targets)):
                break
    return [found[key] for key in sorted(found)]
