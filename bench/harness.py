"""What the bench scripts share: building the optimised tools and timing one run of a command."""
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20


def build(*targets):
    """Builds the targets in the bench's own Release folder and answers its bin folder."""
    subprocess.run([os.path.join(ROOT, "cmake/install-deps.sh")], check=True)
    folder = os.path.join(ROOT, "build/bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVELMORA_PROFILE=test", "-DBUILD_TESTING=OFF", "-DVELMORA_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    # Two jobs at most: the machine is shared.
    subprocess.run(["cmake", "--build", folder, "--parallel", "2", "--target", *targets],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "bin")


def timed(command):
    """Wall time and peak resident memory (KiB) of one run, which must succeed."""
    elapsed, rss, _ = timed_with_errors(command)
    return elapsed, rss


def timed_with_errors(command):
    """As timed, and what the run wrote to its standard error. The peak is the command's own: GNU
    time starts it from its own small process, where a child started from this one would count
    this process's peak, whose memory it shares until it runs the command."""
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "--format", "%M", *command],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, status, _ = os.wait4(child.pid, 0)
    except BaseException:
        # A bench stopped by a signal leaves nothing running behind it.
        child.kill()
        child.wait()
        raise
    elapsed = time.perf_counter() - start
    errors, _, peak = child.stderr.read().decode().rstrip("\n").rpartition("\n")
    if status != 0:
        sys.exit(f"{command[0]} failed: {errors}")
    return elapsed, int(peak), errors
