"""Client of the camera service: discovery, reservation, images as numpy arrays.

    from camera_service_client import Camera
    camera = Camera("localhost", 8080)
    image = camera.snap()          # records one image and fetches it
    image.pixels                   # numpy array, height x width, uint16 or uint8
    with camera.frames(codec="lz4") as stream:   # frames pushed while a record runs
        for frame in stream: ...
"""

from .camera import NEWEST_IMAGE, RECORD_MODES, Camera, Reply, Reservation
from .discovery import CameraRow, discover
from .errors import CameraServiceError, ProtocolError
from .frames import CODECS, Frame, FrameStream, StreamEnded, parse_frame
from .images import BAYER_PATTERNS, FORMATS, Crop, Image, demosaic, parse_image

__all__ = ["BAYER_PATTERNS", "CODECS", "FORMATS", "NEWEST_IMAGE", "RECORD_MODES", "Camera",
           "CameraRow", "CameraServiceError", "Crop", "Frame", "FrameStream", "Image",
           "ProtocolError", "Reply", "Reservation", "StreamEnded", "demosaic", "discover",
           "parse_frame", "parse_image"]
