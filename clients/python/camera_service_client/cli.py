"""Command line for quick checks: discover, info, snap, record, average."""

from __future__ import annotations

import argparse
import json
import sys
from typing import List, Optional

import numpy as np

from .camera import Camera
from .discovery import discover
from .errors import CameraServiceError
from .images import FORMATS, Image


def _save(image: Image, path: str) -> None:
    if image.pixels is None:
        with open(path, "wb") as handle:
            handle.write(image.compressed or b"")
    elif path.endswith((".tif", ".tiff")):
        try:
            import tifffile
        except ImportError:
            raise SystemExit("writing .tif needs tifffile (pip install ./clients/python[tiff])")
        tifffile.imwrite(path, image.pixels)
    elif path.endswith(".npy"):
        np.save(path, image.pixels)
    else:
        image.pixels.tofile(path)


def _describe(image: Image) -> str:
    shape = "compressed" if image.pixels is None else \
        f"{image.pixels.shape[0]} x {image.pixels.shape[1]} {image.pixels.dtype}"
    return (f"{shape}, format {image.format}, raw {image.raw_format}, colour mode "
            f"{image.color_mode}, image number {image.recorder_image_number}")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m camera_service_client",
                                     description=__doc__)
    parser.add_argument("--host", default="localhost", help="camera host (default localhost)")
    parser.add_argument("--port", type=int, default=8080, help="camera port (default 8080)")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds per request")
    parser.add_argument("--token", default=None,
                        help="access token (default: the QORV_TOKEN variable)")
    parser.add_argument("--ca-file", default=None,
                        help="connect over https, trusting this CA certificate")
    commands = parser.add_subparsers(dest="command", required=True)
    found = commands.add_parser("discover", help="list the cameras that answer discovery")
    found.add_argument("hosts", nargs="*", help="hosts to ask (default: broadcast)")
    found.add_argument("--wait", type=float, default=1.0, help="seconds to collect replies")
    commands.add_parser("info", help="name, serial, interface, configuration")
    for name, text in (("snap", "record one image and save it"),
                       ("average", "save the average of the recorded images")):
        command = commands.add_parser(name, help=text)
        command.add_argument("-o", "--output", required=True,
                             help=".tif (needs tifffile), .npy, or raw samples otherwise")
        command.add_argument("--format", default="Undefined", choices=FORMATS,
                             help="default: the camera's own (Mono16 or Mono8)")
    record = commands.add_parser("record", help="record N images into memory, with progress")
    record.add_argument("count", type=int)
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    try:
        if args.command == "discover":
            for row in discover(args.hosts or None, timeout=args.wait):
                state = "free" if row.free else "reserved"
                print(f"{row.url}  {row.name}  serial {row.serial}  {state}")
            return 0
        camera = Camera(args.host, args.port, args.timeout, token=args.token,
                        ca_file=args.ca_file)
        if args.command == "info":
            print(json.dumps({"info": camera.info(), "interface": camera.get_interface(),
                              "raw_format": camera.get_raw_format(),
                              "colored": camera.is_colored(),
                              "configuration": camera.get_configuration()}, indent=2))
        elif args.command in ("snap", "average"):
            image = camera.snap(args.format) if args.command == "snap" \
                else camera.image_average(args.format)
            _save(image, args.output)
            print(f"{args.output}: {_describe(image)}")
        elif args.command == "record":
            recorded = camera.record_images(args.count, progress=True)
            print(f"recorded {recorded}")
        return 0
    except (CameraServiceError, OSError, ValueError, TypeError) as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
