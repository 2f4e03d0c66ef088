"""A release made of real kinds of game data, from Debian's packages, converted at bench time with
Debian's tools: Wine's own DLLs and executables, the art of Frozen-Bubble as uncompressed BMP and
TGA textures, its sounds as PCM WAV, and JSON. Nothing of it is kept in the tree."""
import hashlib
import os
import shutil
import subprocess

WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
GAME = "/usr/share/games/frozen-bubble"
JSON = "/usr/share/iso-codes/json"
MiB = 1 << 20
# How much of each kind: about as a game's release spreads its bytes.
WINE_BYTES = 40 * MiB
SPRITES = 160
MUSIC_SECONDS = 10


def _pictures():
    """The game's art: every background, then the first of its sprites, by name."""
    found = []
    for folder, _, names in os.walk(GAME):
        found += [os.path.join(folder, n) for n in names if n.endswith(".png")]
    found.sort()
    large = [p for p in found if os.path.getsize(p) > 20_000]
    small = [p for p in found if os.path.getsize(p) <= 20_000][:SPRITES]
    return large + small


def _convert(source, target, *options):
    subprocess.run(["convert", source, *options, target], check=True)


def write_release(folder):
    """Writes the release under `folder` as game paths; answers path -> size."""
    shutil.rmtree(folder, ignore_errors=True)
    taken = 0
    for name in sorted(os.listdir(WINE)):
        source = os.path.join(WINE, name)
        size = os.path.getsize(source)
        if not name.endswith((".dll", ".exe")) or taken + size > WINE_BYTES:
            continue
        target = os.path.join(folder, "data/Wine", name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        taken += size
    for picture in _pictures():
        stem = os.path.splitext(os.path.relpath(picture, GAME))[0].replace("/", "-")
        texture = os.path.join(folder, "data/Texture", stem)
        os.makedirs(os.path.dirname(texture), exist_ok=True)
        _convert(picture, f"BMP3:{texture}.bmp", "-compress", "None")
        _convert(picture, f"{texture}.tga", "-compress", "None")
    for sound in sorted(os.listdir(os.path.join(GAME, "snd"))):
        source = os.path.join(GAME, "snd", sound)
        target = os.path.join(folder, "data/Sound", os.path.splitext(sound)[0] + ".wav")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        trim = ["trim", "0", str(MUSIC_SECONDS)] if "zik" in sound else []
        subprocess.run(["sox", source, "-b", "16", target, *trim], check=True)
    for name in sorted(os.listdir(JSON)):
        target = os.path.join(folder, "data/Json", name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(JSON, name), target)
    sizes = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            sizes[os.path.relpath(path, folder)] = os.path.getsize(path)
    return sizes


def digest(path):
    with open(path, "rb") as data:
        return hashlib.file_digest(data, "sha256").hexdigest()
