"""The installed service: cmake --install, the Debian package and its unit.

The package is installed into a throwaway root that holds only Debian's
essential packages and the package's declared dependencies (copied from this
machine's installed files, with their dpkg records), so a dependency missing
from the package shows as a binary that does not start. The service then runs
there as the unit starts it: its command, environment and working directory
from the installed unit, as an unprivileged user, in this test's network
namespace (tests/netns.sh).
"""

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import threading
import urllib.request

import pytest

BINARY = os.environ.get("QORV_SERVICE_BINARY", "")
BUILD_DIR = os.path.dirname(BINARY)
UNIT = "usr/lib/systemd/system/camera-service.service"
START_TIMEOUT_S = 60
READY_LINE = "[MAIN] Press Ctrl-C to quit."
NOBODY = "65534"


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=300,
                          **options)


@pytest.fixture(scope="module")
def staged(tmp_path_factory):
    stage = tmp_path_factory.mktemp("stage")
    run("cmake", "--install", BUILD_DIR, env=dict(os.environ, DESTDIR=str(stage)))
    return stage


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("deb")
    run("cpack", "-G", "DEB", "-B", str(out), "--config",
        os.path.join(BUILD_DIR, "CPackConfig.cmake"))
    debs = list(out.glob("camera-service_*.deb"))
    assert len(debs) == 1, list(out.iterdir())
    return debs[0]


def test_install_puts_files_in_their_places(staged):
    for path in ("usr/bin/camera-service", UNIT, "etc/default/camera-service",
                 "usr/share/doc/camera-service/README.md",
                 "usr/share/doc/camera-service/openapi.yaml"):
        assert (staged / path).is_file(), path
    assert os.access(staged / "usr/bin/camera-service", os.X_OK)
    assert "ExecStart=/usr/bin/camera-service\n" in (staged / UNIT).read_text()


def test_settings_file_names_every_setting_the_unit_leaves_open(staged):
    # A flag added without its line in the settings file is a setting an
    # operator of the packaged service never learns of.
    variables = set(re.findall(r"\((QORV_[A-Z_]+)\)", run(BINARY, "--help").stdout))
    assert "QORV_TOKEN_FILE" in variables, variables
    unit_sets = {line.split("=")[1] for line in (staged / UNIT).read_text().splitlines()
                 if line.startswith("Environment=")}
    settings = (staged / "etc/default/camera-service").read_text()
    assert sorted(v for v in variables - unit_sets if v not in settings) == []


def test_unit_verifies_clean_and_exposure_is_low(staged, tmp_path):
    # verify checks that ExecStart names an executable: the copy names the
    # staged binary, every other line is the installed unit's.
    unit = tmp_path / "camera-service.service"
    unit.write_text((staged / UNIT).read_text().replace(
        "ExecStart=/usr/bin/camera-service", f"ExecStart={staged}/usr/bin/camera-service"))
    verify = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True,
                            text=True, timeout=60)
    # Not only the exit status: systemd 252 exits 0 on an unknown key.
    assert verify.returncode == 0, verify.stderr
    assert "camera-service" not in verify.stdout + verify.stderr, verify.stdout + verify.stderr
    security = run("systemd-analyze", "security", "--offline=true", "--no-pager",
                   str(staged / UNIT)).stdout
    exposure = re.search(r"Overall exposure level for camera-service\.service: ([0-9.]+)",
                         security)
    assert exposure, security
    assert float(exposure.group(1)) <= 2.0, security


def depends(deb):
    text = run("dpkg-deb", "-f", str(deb), "Depends").stdout
    return [alternative.split()[0] for entry in text.split(",")
            for alternative in entry.split("|")]


def package_of(path):
    """The package that installed the library: dpkg knows it by one of its
    names, under /lib or /usr/lib (merged /usr)."""
    candidates = {path, os.path.realpath(path)}
    candidates |= {re.sub(r"^/usr/lib/", "/lib/", name) for name in candidates}
    candidates |= {re.sub(r"^/lib/", "/usr/lib/", name) for name in candidates}
    for name in sorted(candidates):
        found = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError(f"no package has {path}")


def test_package_depends_on_the_libraries_it_links(package):
    needed = re.findall(r"NEEDED\s+(\S+)", run("objdump", "-p", BINARY).stdout)
    declared = set(depends(package))
    for library in needed:
        path = run("bash", "-c", f"ldconfig -p | awk '$1 == \"{library}\" {{print $NF; exit}}'"
                   ).stdout.strip()
        owner = package_of(path)
        assert owner in declared, f"{library} ({owner}) not in Depends: {sorted(declared)}"


def closure(packages):
    """The installed packages that the given ones need, themselves included."""
    listed = run("apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
                 "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances",
                 *packages).stdout
    names = {line.strip() for line in listed.splitlines()
             if line and not line.startswith((" ", "<"))}
    status = run("dpkg-query", "-W", "-f", "${binary:Package} ${Status}\\n").stdout
    installed = {line.split()[0].split(":")[0] for line in status.splitlines()
                 if line.endswith("install ok installed")}
    return sorted(names & installed)


def make_root(root, deb):
    """A Debian root with the essential packages and the package's dependencies."""
    essential = run("dpkg-query", "-W", "-f", "${Package} ${Essential}\\n").stdout
    wanted = closure([line.split()[0] for line in essential.splitlines()
                      if line.endswith(" yes")] + depends(deb))
    for link in ("bin", "sbin", "lib", "lib64"):  # merged /usr, as Debian 12 has it
        (root / "usr" / link).mkdir(parents=True, exist_ok=True)
        (root / link).symlink_to(f"usr/{link}")
    files = []
    for name in wanted:
        files += [path for path in run("dpkg", "-L", name).stdout.splitlines()
                  if os.path.isfile(path) or os.path.islink(path)]
    archive = subprocess.run(["tar", "-C", "/", "--null", "-T", "-", "-cf", "-"],
                             input="\0".join(path.lstrip("/") for path in files).encode(),
                             capture_output=True, check=True).stdout
    subprocess.run(["tar", "-C", str(root), "--keep-directory-symlink", "-xf", "-"],
                   input=archive, check=True)
    admin = root / "var/lib/dpkg"
    for directory in ("info", "updates", "triggers"):
        (admin / directory).mkdir(parents=True, exist_ok=True)
    records = [run("dpkg-query", "-s", name).stdout for name in wanted]
    (admin / "status").write_text("\n".join(records))
    for directory in ("tmp", "proc", "dev", "var/lib"):
        (root / directory).mkdir(parents=True, exist_ok=True)
    (root / "tmp").chmod(0o1777)


def unit_settings(unit_text):
    """ExecStart, Environment and WorkingDirectory of the unit, %S expanded."""
    settings = {"Environment": []}
    for line in unit_text.splitlines():
        key, _, value = line.partition("=")
        value = value.replace("%S", "/var/lib")
        if key == "Environment":
            settings["Environment"].append(value)
        elif key in ("ExecStart", "WorkingDirectory", "StateDirectory"):
            settings[key] = value
    return settings


def test_package_installs_on_a_clean_root_and_the_service_starts(package, tmp_path):
    root = tmp_path / "root"
    make_root(root, package)
    run("dpkg", "--root", str(root), "--force-script-chrootless", "-i", str(package))
    settings = unit_settings((root / UNIT).read_text())
    state = root / "var/lib" / settings["StateDirectory"]
    state.mkdir(mode=0o700)  # as systemd makes it, owned by the service's user
    os.chown(state, int(NOBODY), int(NOBODY))
    inside = ["chroot", f"--userspec={NOBODY}:{NOBODY}", str(root),
              "env", "-i", "QORV_SIM_CAMERAS=mono16", *settings["Environment"],
              "sh", "-c", 'cd "$1" && shift && exec "$@"', "sh",
              settings["WorkingDirectory"], *settings["ExecStart"].split()]
    command = ["unshare", "-m", "--propagation", "private", "bash", "-c",
               'mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" && shift && exec "$@"',
               "bash", str(root), *inside]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    lines, ready = [], queue.Queue()

    def read():
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith(READY_LINE):
                ready.put(True)
        ready.put(False)

    reader = threading.Thread(target=read)
    reader.start()
    try:
        try:
            started = ready.get(timeout=START_TIMEOUT_S)
        except queue.Empty:
            started = False
        assert started, "\n".join(lines)
        with urllib.request.urlopen("http://127.0.0.1:8080/v1/info", timeout=10) as reply:
            assert json.load(reply)["free"] is True
        request = urllib.request.Request(
            'http://127.0.0.1:8080/v1/record?imgCount=1&recMode=%22tif%22&file=first',
            data=b"", method="POST")
        with urllib.request.urlopen(request, timeout=30) as reply:
            assert reply.status == 200
        wait = urllib.request.Request("http://127.0.0.1:8080/v1/waitForFirstImage?timeout=20",
                                      data=b"", method="POST")
        with urllib.request.urlopen(wait, timeout=30) as reply:
            assert reply.status == 200
    finally:
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=30)
        reader.join()
    assert status == 0, "\n".join(lines)
    recorded = [path for path in state.rglob("*") if path.is_file()]
    assert recorded and all(path.stat().st_uid == int(NOBODY) for path in recorded), \
        (recorded, lines)
    shutil.rmtree(root, ignore_errors=True)
