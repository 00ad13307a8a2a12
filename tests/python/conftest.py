import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "clients", "python"))
sys.path.insert(0, HERE)

from service import Services  # noqa: E402


@pytest.fixture(scope="session")
def services():
    running = Services()
    yield running
    running.close()


@pytest.fixture
def default_cameras(services):
    """The default cameras: 8080 the colour camera, 8081 the monochrome one."""
    return services.use(None)
