"""Exceptions raised by the client."""

from __future__ import annotations

from typing import Optional

# What the service means by each failure status; the body of these is empty,
# a camera error record (503) or the reason for a refusal (401, 403).
_STATUS_MEANING = {
    400: "missing input (a required parameter or body member is absent)",
    401: "a valid access token is needed (token=, --token or QORV_TOKEN)",
    403: "refused",
    404: "not found (unknown route, or a look-up table that is not in ./lut)",
    409: "a record is running on this camera",
    413: "the request body is larger than the service takes (64 MiB)",
    429: "four waits already run on this camera",
    431: "the request head is larger than the service takes",
    500: "malformed input (a parameter or body that does not parse or has the wrong type)",
    503: "the camera refused",
}


class CameraServiceError(Exception):
    """A reply with a failure status.

    Attributes:
        status: the HTTP status (400, 404, 409, 500, 503, ...).
        route: the route that answered, e.g. "/v1/record".
        code: for 503, the camera's 32-bit error code as the service sends it
            (a signed integer; ``hex_code`` shows it as the camera documents it).
        where: for 503, the camera operation that failed.
        reason: for 401 and 403, the service's reason (a record file it will not
            write, a request from another origin, the view-only token).
        body: the reply body as received.
    """

    def __init__(self, status: int, route: str, body: bytes = b"",
                 code: Optional[int] = None, where: Optional[str] = None,
                 reason: Optional[str] = None) -> None:
        self.status = status
        self.route = route
        self.body = body
        self.code = code
        self.where = where
        self.reason = reason
        super().__init__(self._describe())

    @property
    def hex_code(self) -> Optional[str]:
        """The error code as an unsigned 32-bit hexadecimal number."""
        return None if self.code is None else f"0x{self.code & 0xFFFFFFFF:08X}"

    def _describe(self) -> str:
        meaning = _STATUS_MEANING.get(self.status, "unexpected status")
        text = f"{self.route} answered {self.status}: {meaning}"
        if self.where is not None:
            text += f" in {self.where}"
        if self.code is not None:
            text += f" (code {self.hex_code}; the service's console has the camera's text)"
        if self.reason is not None:
            text += f": {self.reason}"
        return text


class ProtocolError(Exception):
    """A reply that does not have the shape the service documents."""
