"""bench/run in a virtual machine that runs Debian's own kernel, on an ext4 disk.

What a process counts as resident memory depends on the kernel: how it caches files (the
compiled ad filter list, libraries, fonts are mapped files) and how much of them one fault maps.
A bench machine may run another kernel than the users' (this one runs 6.18, whose ext4 caches in
folios of up to 2 MiB; Debian 12 runs 6.1, 4 KiB pages). This boots the kernel that the machine's
apt sources offer as `linux-image-amd64` (Debian 12's: 6.1) in QEMU, with a copy of this
machine's /usr, /etc and this checkout on an ext4 disk image, and runs bench/run there with the
binaries built here. Where KVM does not boot the kernel within a minute (nested KVM may hang it),
or with --tcg, the machine is emulated, some 8 to 10 times slower: its times then mean nothing,
its memory figures and counts do.

Needs root, qemu-system-x86, busybox-static, e2fsprogs, kmod and apt (to download the kernel).
Keeps the kernel package in /var/tmp/xingmu-bench-debian-kernel/ (outside the checkout, which is
copied); makes the disk image anew each run (about 10 GiB, sparse, in /var/tmp) and removes it.
--fetch only downloads and unpacks the kernel there (scripts/test does it while it installs its
packages); --offline never downloads, and skips (status 77, one line why) when the kernel is not
there, or when the machine would be emulated while it is too busy for that.

Every wait has a limit for a quiet machine, stretched by the measured slowness (support.slowness):
here, of this machine; in the guest, the tests measure the emulated machine's own.
"""

import argparse
import fcntl
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from bench import BenchError, log
from bench.build import build
from support.slowness import FACTOR, scaled

ROOT = Path(__file__).resolve().parents[1]
WORK = Path("/var/tmp/xingmu-bench-debian-kernel")
# A kernel that has said nothing by then will not (nested KVM that hangs, for one).
BOOT_SECONDS = 180
# KVM boots the kernel in a few seconds where it works at all.
KVM_PROBE_SECONDS = 60
# Above this slowness an emulated machine would take the better part of an hour: --offline skips.
BUSY_FOR_EMULATION = 4.0
# The status that tells scripts/test that the stage was skipped.
SKIPPED = 77
# The firmware resets the serial terminal; its codes may come before the guest's first line.
TERMINAL_CODES = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|c)|\r")

# What ext4 on a virtio disk needs; modprobe gives what these need in turn, and the order.
MODULES = ["virtio_pci", "virtio_blk", "crc32c_generic", "ext4"]

# Copied into the disk image as they are on this machine (at the same paths).
COPIED = ["usr", "etc", "var/cache/fontconfig", "var/lib/dbus"]

INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for m in {modules}; do insmod /modules/$m || echo "guest: insmod $m failed"; done
mount -t ext4 /dev/vda /root || {{ echo "guest: the disk did not mount"; poweroff -f; }}
umount /proc /sys /dev
exec switch_root /root /bench-in-guest
"""

GUEST = """#!/bin/bash
export PATH=/usr/sbin:/usr/bin HOME=/root LANG=C.UTF-8 {environment}
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm; mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm; mount -t tmpfs tmpfs /run
ip link set lo up; hostname bench
echo "guest: Linux $(uname -r), $(nproc) CPUs, $(free -m | awk '/Mem/{{print $2}}') MiB," \
  "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled)"
cd {root}
{command} 2>&1
echo "guest: the command ended with status $?"
sync; echo o > /proc/sysrq-trigger; sleep 60
"""


def run(args: list, what: str, **kwargs) -> subprocess.CompletedProcess:
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.stderr.write(result.stdout[-3000:] + result.stderr[-3000:])
        raise BenchError(f"{what} failed (status {result.returncode})")
    return result


class Skip(Exception):
    """The stage cannot run on this machine; the text says why, in one line."""


def kernel(offline: bool = False) -> tuple:
    """The kernel package of linux-image-amd64, unpacked under WORK: (its vmlinuz, the unpacked
    tree, the kernel's version). Offline, a kernel not there already is a Skip."""
    depends = run(["apt-cache", "depends", "linux-image-amd64"], "apt-cache").stdout
    found = re.search(r"Depends: (linux-image-[0-9][^\s]*)", depends)
    if not found:
        raise BenchError("apt offers no linux-image-amd64")
    package = found.group(1)
    version = package.removeprefix("linux-image-").removesuffix("-unsigned")
    unpacked = WORK / package
    if not (unpacked / "boot" / f"vmlinuz-{version}").exists():
        if offline:
            raise Skip(f"{package} is not in {WORK} (bench/run-debian-kernel --fetch gets it)")
        log(f"downloading {package}")
        WORK.mkdir(parents=True, exist_ok=True)
        for old in WORK.glob("*.deb"):
            old.unlink()
        run(["apt-get", "download", package], "apt-get download", cwd=WORK)
        debs = list(WORK.glob(f"{package}_*.deb"))
        if not debs:
            raise BenchError(f"{package} was not downloaded")
        shutil.rmtree(unpacked, ignore_errors=True)
        run(["dpkg-deb", "-x", debs[0], unpacked], "dpkg-deb")
        run(["depmod", "-b", unpacked, version], "depmod")
    return unpacked / "boot" / f"vmlinuz-{version}", unpacked, version


def initrd(unpacked: Path, version: str, into: Path) -> Path:
    """A busybox initramfs that loads the disk's modules and switches to the disk."""
    tree = into / "initrd"
    for folder in ("bin", "proc", "sys", "dev", "root", "modules"):
        (tree / folder).mkdir(parents=True)
    busybox = shutil.which("busybox")
    if not busybox or "statically linked" not in run(["file", "-L", busybox], "file").stdout:
        raise BenchError("a static busybox is needed (busybox-static)")
    shutil.copy(busybox, tree / "bin" / "busybox")
    order = []
    for module in MODULES:
        shown = run(["modprobe", "-d", unpacked, "-S", version, "--show-depends", module],
                    f"finding module {module}").stdout
        for line in shown.splitlines():
            words = line.split()
            if words and words[0] == "insmod" and Path(words[1]).name not in order:
                shutil.copy(words[1], tree / "modules")
                order.append(Path(words[1]).name)
    (tree / "init").write_text(INIT.format(modules=" ".join(order)))
    (tree / "init").chmod(0o755)
    image = into / "initrd.gz"
    run(["bash", "-c", "set -o pipefail; find . | busybox cpio -o -H newc 2>/dev/null | gzip > "
         + shlex.quote(str(image))], "packing the initramfs", cwd=tree)
    return image


def bench_command(arguments: list) -> str:
    return shlex.join(["/usr/bin/python3", "bench/run", *arguments])


def e2e_command(arguments: list) -> str:
    """The end-to-end tests as scripts/test runs them, with the builds it made. A desktop's
    service manager on this kernel keeps memory limits: a test that finds otherwise fails."""
    return shlex.join([
        "env", f"XINGMU_TEST_HOSTS={ROOT}/tests/e2e/hosts", "XINGMU_TEST_MEMORY_SCOPES=1",
        "tests/support/isolated",
        "env", "XINGMU_E2E_BIN=" + os.environ.get("XINGMU_E2E_BIN",
                                                   f"{ROOT}/build/e2e/xingmu-huibo"),
        "XINGMU_DEFAULT_BIN=" + os.environ.get("XINGMU_DEFAULT_BIN", f"{ROOT}/build/xingmu-huibo"),
        "/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider", *arguments])


def disk(into: Path, command: str) -> Path:
    """An ext4 image of this machine's /usr and /etc and this checkout, with the guest's script.
    The folders are bind-mounted into a staging folder in a mount namespace of its own, so that
    nothing stays mounted."""
    stage = into / "stage"
    for folder in ("proc", "sys", "dev", "run", "root", "tmp", *COPIED, str(ROOT)[1:]):
        (stage / folder).mkdir(parents=True, exist_ok=True)
    (stage / "tmp").chmod(0o1777)
    for link in ("bin", "lib", "lib64", "sbin"):
        (stage / link).symlink_to(f"usr/{link}")
    environment = " ".join(f"{name}={shlex.quote(value)}" for name, value in os.environ.items()
                           if name.startswith("XINGMU_BENCH_"))
    script = stage / "bench-in-guest"
    script.write_text(GUEST.format(environment=environment, root=shlex.quote(str(ROOT)),
                                   command=command))
    script.chmod(0o755)
    image = into / "disk.img"
    binds = "; ".join(f"mount --bind {shlex.quote('/' + path)} {shlex.quote(f'{stage}/{path}')}"
                      for path in (*COPIED, str(ROOT)[1:]))
    log("copying /usr, /etc and the checkout into an ext4 image (a few minutes)")
    run(["unshare", "--mount", "--propagation", "private", "sh", "-ec",
         f"{binds}; truncate -s 24G {image}; "
         f"mkfs.ext4 -q -F -E lazy_itable_init=1,nodiscard -d {stage} {image}"], "mkfs.ext4")
    return image


def kvm_boots(vmlinuz: Path, initrd_image: Path) -> bool:
    """Whether KVM boots the kernel: without a disk, the initramfs says so and stops at once."""
    try:
        shown = subprocess.run(
            ["qemu-system-x86_64", "-enable-kvm", "-cpu", "host", "-m", "512", "-nographic",
             "-no-reboot", "-kernel", str(vmlinuz), "-initrd", str(initrd_image),
             "-append", "console=ttyS0 quiet panic=-1"],
            stdin=subprocess.DEVNULL, capture_output=True,
            timeout=scaled(KVM_PROBE_SECONDS)).stdout
    except subprocess.TimeoutExpired:
        return False
    return b"guest: the disk did not mount" in shown


def boot(vmlinuz: Path, initrd_image: Path, image: Path, kvm: bool, memory_mib: int) -> int:
    """Boots the machine and passes its console through; the status of the command in it."""
    accel = ["-enable-kvm", "-cpu", "host"] if kvm else ["-accel", "tcg,thread=multi",
                                                          "-cpu", "max"]
    command = ["qemu-system-x86_64", *accel, "-smp", str(os.cpu_count() or 2),
               "-m", str(memory_mib), "-nographic", "-no-reboot",
               "-kernel", vmlinuz, "-initrd", initrd_image,
               "-append", "console=ttyS0 quiet panic=-1",
               "-drive", f"file={image},format=raw,if=virtio"]
    status = None
    booted = False
    pending = b""
    with subprocess.Popen([str(c) for c in command], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT) as qemu:
        fd = qemu.stdout.fileno()
        try:
            while True:
                if not booted and not select.select([fd], [], [], scaled(BOOT_SECONDS))[0]:
                    raise BenchError(f"the kernel said nothing in {scaled(BOOT_SECONDS):.0f} s "
                                     "(try --tcg)")
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                *lines, pending = (pending + chunk).split(b"\n")
                for raw in lines:
                    line = TERMINAL_CODES.sub("", raw.decode(errors="replace"))
                    # The kernel's own messages may share the first line of the guest's.
                    if not booted and "guest:" in line:
                        booted = True
                        line = line[line.index("guest:"):]
                    # After the boot: what the guest's script and command say, not the kernel.
                    if booted and not re.match(r"\[\s*\d+\.\d+\]", line):
                        print(line, file=sys.stderr, flush=True)
                    ended = re.match(r"guest: the command ended with status (\d+)", line)
                    if ended:
                        status = int(ended.group(1))
        finally:
            if qemu.poll() is None:
                qemu.kill()
    if status is None:
        raise BenchError("the virtual machine stopped before its command ended")
    return status


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(
        prog="bench/run-debian-kernel",
        description="bench/run in a virtual machine on the kernel of linux-image-amd64 "
                    "(bench/debian_kernel.py tells why). Other options go to bench/run.")
    parser.add_argument("--tcg", action="store_true",
                        help="emulate the machine even where KVM boots it (times mean nothing)")
    parser.add_argument("--memory", type=int, default=6144, help="the machine's MiB")
    parser.add_argument("--e2e", action="store_true",
                        help="run the end-to-end tests that the other options name (pytest's "
                             "options and tests, with scripts/test's builds) instead of bench/run")
    parser.add_argument("--fetch", action="store_true",
                        help="only download and unpack the kernel package")
    parser.add_argument("--offline", action="store_true",
                        help="never download; skip (status 77) where the stage cannot run")
    options, rest = parser.parse_known_args(argv)
    try:
        return _main(options, rest)
    except Skip as why:
        print(f"skipped: {why}", flush=True)
        return SKIPPED


def _main(options: argparse.Namespace, rest: list) -> int:
    # Stopped, it still stops the machine and removes the disk image.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    if os.geteuid() != 0:
        if options.offline:
            raise Skip("needs root (mounts, mkfs of /usr)")
        raise BenchError("bench/run-debian-kernel needs root (mounts, mkfs of /usr)")
    for tool in ("qemu-system-x86_64", "busybox", "mkfs.ext4", "depmod", "modprobe", "unshare",
                 "apt-get", "file"):
        if not shutil.which(tool):
            if options.offline:
                raise Skip(f"{tool} is missing")
            raise BenchError(f"{tool} is missing")
    if options.fetch:
        WORK.mkdir(parents=True, exist_ok=True)
        with open(WORK / "lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            vmlinuz, _, version = kernel()
        log(f"Linux {version} is in {vmlinuz.parent}")
        return 0
    if options.e2e:
        command = e2e_command(rest)
    else:
        binaries = build()
        os.environ.setdefault("XINGMU_BENCH_PROGRAM", str(binaries.program))
        os.environ.setdefault("XINGMU_BENCH_REFERENCE", str(binaries.reference))
        os.environ.setdefault("XINGMU_BENCH_PROBE", str(binaries.probe))
        command = bench_command(rest)
    # Two runs at once (two checkouts, a developer and CI) share the kernel's folder: one fetches
    # and unpacks it while the other waits.
    WORK.mkdir(parents=True, exist_ok=True)
    with open(WORK / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        vmlinuz, unpacked, version = kernel(options.offline)
    with tempfile.TemporaryDirectory(dir="/var/tmp", prefix="xingmu-bench-vm-") as into:
        initrd_image = initrd(unpacked, version, Path(into))
        kvm = (not options.tcg and os.access("/dev/kvm", os.R_OK | os.W_OK)
               and kvm_boots(vmlinuz, initrd_image))
        if not kvm and options.offline and FACTOR > BUSY_FOR_EMULATION:
            raise Skip(f"no KVM, and the machine is too busy (slowness {FACTOR:.1f}) to emulate "
                       "one in time")
        log(f"Linux {version}, {'KVM' if kvm else 'emulated (times mean nothing)'}")
        image = disk(Path(into), command)
        return boot(vmlinuz, initrd_image, image, kvm, options.memory)
