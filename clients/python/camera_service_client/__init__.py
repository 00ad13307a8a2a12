"""Client of the camera service: discovery, reservation, images as numpy arrays.

    from camera_service_client import Camera
    camera = Camera("localhost", 8080)
    image = camera.snap()          # records one image and fetches it
    image.pixels                   # numpy array, height x width, uint16 or uint8
"""

from .camera import NEWEST_IMAGE, RECORD_MODES, Camera, Reply, Reservation
from .discovery import CameraRow, discover
from .errors import CameraServiceError, ProtocolError
from .images import BAYER_PATTERNS, FORMATS, Crop, Image, demosaic, parse_image

__all__ = ["BAYER_PATTERNS", "FORMATS", "NEWEST_IMAGE", "RECORD_MODES", "Camera", "CameraRow",
           "CameraServiceError", "Crop", "Image", "ProtocolError", "Reply", "Reservation",
           "demosaic", "discover", "parse_image"]
