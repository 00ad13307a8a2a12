"""Progress of long records and transfers: tqdm when installed, else a line on
stderr; shown only when stderr is a terminal, so that logs and pipes stay clean."""

from __future__ import annotations

import sys
from typing import Any, Optional


class Progress:
    def __init__(self, total: int, unit: str, enabled: bool = True) -> None:
        self.total = total
        self.unit = unit
        self.enabled = enabled and sys.stderr.isatty()
        self._bar: Optional[Any] = None
        self._shown = 0

    def __enter__(self) -> "Progress":
        if self.enabled:
            try:
                from tqdm import tqdm
            except ImportError:
                tqdm = None
            if tqdm is not None:
                self._bar = tqdm(total=self.total, unit=f" {self.unit}")
        return self

    def update(self, done: int) -> None:
        if not self.enabled or done == self._shown:
            return
        if self._bar is not None:
            self._bar.update(done - self._shown)
        else:
            sys.stderr.write(f"\r{done}/{self.total} {self.unit}")
            sys.stderr.flush()
        self._shown = done

    def __exit__(self, *exc: Any) -> None:
        if self._bar is not None:
            self._bar.close()
        elif self.enabled and self._shown:
            sys.stderr.write("\n")
