#!/usr/bin/env python3
"""Makes the seed corpora and the regression inputs of the fuzz targets.

    tests/fuzz/make-corpus.py [BUILD_DIR]      (default: build)

Seeds come from the project's own tools wherever one writes the format: `qorvale demo` (a
whole first start: server set, built-in set, bundle-name table, persistent manifest),
`qorvale pack`, `qorvale bundle make` and `qorvale lzma compress`; protoc for descriptor sets
and payloads, cjpeg (libjpeg-turbo-progs) for a JPEG, xz for an archive of another writer.
Formats no tool writes (a font, packet streams, hostile inputs) are built here. Run it once
after a format changes and commit what it writes: every corpus stays small.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
QORVALE = os.path.join(BUILD, "app", "qorvale")
CONTENT = os.path.join(ROOT, "content")
PB_FIXTURES = os.path.join(ROOT, "tests", "fixtures", "pb")

# Asset type numbers as bundles store them.
TEXT, TEXTURE, SPRITE, ATLAS, AUDIO, FONT, TEMPLATE, SCENE = range(1, 9)


def run(*args, stdin=None, cwd=None):
    return subprocess.run(args, input=stdin, cwd=cwd, check=True, capture_output=True).stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def reset(target):
    for kind in ("corpus", "regressions"):
        shutil.rmtree(os.path.join(HERE, target, kind), ignore_errors=True)


def seed(target, name, data):
    write(os.path.join(HERE, target, "corpus", name), data)


def regression(target, name, data):
    write(os.path.join(HERE, target, "regressions", name), data)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, image_data):
    """An 8-bit RGBA PNG with the given (already filtered) image data."""
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(image_data, 9)) + png_chunk(b"IEND", b""))


def font(family):
    """A TrueType file with one 'name' table naming its family: what Font checks."""
    text = family.encode("utf-16-be")
    name = struct.pack(">HHH", 0, 1, 18) + struct.pack(">HHHHHH", 3, 1, 0x409, 1, len(text), 0) + text
    directory = struct.pack(">IHHHH", 0x00010000, 1, 16, 0, 0)
    record = b"name" + struct.pack(">III", 0, 12 + 16, len(name))
    return directory + record + name


def wav(samples, bits=16, channels=1, rate=22050, fmt=1):
    width = bits // 8
    data = b"".join(int(s).to_bytes(width, "little", signed=bits > 8) for s in samples)
    fmt_chunk = struct.pack("<HHIIHH", fmt, channels, rate, rate * channels * width,
                            channels * width, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt_chunk + b"data" + \
        struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def jpeg(work):
    ppm = os.path.join(work, "image.ppm")
    pixels = b"".join(bytes((x * 32, y * 32, 128)) for y in range(8) for x in range(8))
    write(ppm, b"P6 8 8 255\n" + pixels)
    return run("cjpeg", "-quality", "80", ppm)


def demo(work):
    """A first start of the sample game: its server set, built-in set and device data."""
    folder = os.path.join(work, "demo")
    run(QORVALE, "demo", "--content", CONTENT, "--work", folder, "--seconds", "12", "--fresh",
        "--assume-yes")
    return folder


def assets(work):
    """Every asset type once, as files named the way `qorvale bundle make` types them."""
    bundles = os.path.join(CONTENT, "bundles")
    found = {
        "Common.png": read(os.path.join(bundles, "Atlas", "Common.png")),
        "Common.atlas": read(os.path.join(bundles, "Atlas", "Common.atlas")),
        "Item01.png": read(os.path.join(bundles, "Image", "Icon", "Item01.png")),
        "Click.wav": read(os.path.join(bundles, "Sound", "Click.wav")),
        "LoginPanel.tpl": read(os.path.join(bundles, "UI", "Login", "LoginPanel.tpl")),
        "Main.lua": read(os.path.join(bundles, "lua", "Main.lua")),
        "Photo.jpg": jpeg(work),
        "Main.ttf": font("Qorvale Sans"),
        "Button.sprite": b'{"texture": "Common.png", "rect": [8, 0, 8, 8]}',
        "Hero.tpl": read(os.path.join(HERE, "sources", "Hero.tpl")),
        "Login.scene": read(os.path.join(HERE, "sources", "Login.scene")),
        "Beep.wav": wav([0, 20000, -20000, 0] * 4, bits=24, channels=2),
    }
    folder = os.path.join(work, "assets")
    for name, data in found.items():
        write(os.path.join(folder, name), data)
    return folder, found


def asset_type(name):
    extension = os.path.splitext(name)[1].lower()
    return {".png": TEXTURE, ".jpg": TEXTURE, ".wav": AUDIO, ".ttf": FONT, ".tpl": TEMPLATE,
            ".scene": SCENE, ".atlas": ATLAS, ".sprite": SPRITE}.get(extension, TEXT)


def nested_arrays(depth):
    return "[" * depth + "]" * depth


def make_asset(work):
    reset("asset")
    _, found = assets(work)
    for name, data in found.items():
        seed("asset", name, bytes([asset_type(name)]) + data)
    # 64 MiB of image data behind a header of one pixel: the header allows 5 bytes.
    regression("asset", "png-bomb-1x1-inflates-64mib", bytes([TEXTURE]) + png(1, 1, bytes(64 << 20)))
    regression("asset", "png-width-0", bytes([TEXTURE]) + png(0, 1, bytes(1)))
    regression("asset", "png-100000x100000", bytes([TEXTURE]) + png(100000, 100000, bytes(1)))


def make_bundle(work, demo_folder):
    reset("bundle")
    folder, found = assets(work)
    everything = os.path.join(work, "all.bundle")
    run(QORVALE, "bundle", "make", everything,
        *[f"--asset={name}={os.path.join(folder, name)}" for name in sorted(found)])
    seed("bundle", "every-asset-type", read(everything))
    for name in ("ui_login", "atlas_common", "image_icon", "sound_click", "lua", "pb", "res"):
        seed("bundle", name, read(os.path.join(demo_folder, "server", name)))
    # Entry names must be UTF-8: a Latin-1 name.
    latin1 = os.path.join(work, "latin1.bundle")
    run(QORVALE.encode(), b"bundle", b"make", latin1.encode(),
        b"--asset=caf\xe9.txt=" + os.path.join(folder, "Main.lua").encode())
    regression("bundle", "entry-name-not-utf8", read(latin1))


def make_template():
    reset("template")
    login = read(os.path.join(CONTENT, "bundles", "UI", "Login", "LoginPanel.tpl"))
    seed("template", "login-panel", b"\0" + login)
    seed("template", "hero", b"\0" + read(os.path.join(HERE, "sources", "Hero.tpl")))
    seed("template", "scene-login", b"\1" + read(os.path.join(HERE, "sources", "Login.scene")))
    deep = nested_arrays(10000)
    component = '{"type": "Text", "fields": {"text": %s}}' % deep
    regression("template", "field-value-10000-nested-arrays",
               b"\0" + ('{"name": "Deep", "components": [%s]}' % component).encode())
    regression("template", "scene-field-value-10000-nested-arrays",
               b"\1" + ('{"objects": [{"name": "Deep", "components": [%s]}]}' % component).encode())


def make_lzma(work, demo_folder):
    reset("lzma_archive")
    for name in ("lua.zip", "pb.zip", "res.zip", "ui_login.zip"):
        seed("lzma_archive", name, read(os.path.join(demo_folder, "server", name)))
    for name, data in (("empty", b""), ("text", b"qorvale " * 40), ("bytes", bytes(range(256)) * 8)):
        source = os.path.join(work, name)
        write(source, data)
        run(QORVALE, "lzma", "compress", source, source + ".zip")
        seed("lzma_archive", name + ".zip", read(source + ".zip"))
    # Another writer: unknown size in the header and an end marker.
    seed("lzma_archive", "xz-format-lzma.zip", run("xz", "--format=lzma", "-c", stdin=b"abc" * 300))
    complete = read(os.path.join(work, "text.zip"))
    regression("lzma_archive", "bytes-after-the-stream", complete + b"trailing garbage")


def rich_rules(work):
    """A content set whose manifests use every attribute."""
    rules = os.path.join(work, "rich", "rules.toml")
    write(rules, f"""
[manifest]
url = "http://cdn1.example.com/res/"
url2 = "http://cdn2.example.com/res/"
url3 = "http://cdn3.example.com/res/"
versionurl = "http://example.com/other/version.xml"
downshowsize = 1.5
needspace = 1000000
needram = 2000000
ver = 7

[package]
ver = 12
url = "http://example.com/qorvale.apk"

[bundles]
source = "{os.path.join(CONTENT, 'bundles')}"

[[files]]
match = ["pb", "lua", "res"]
zip = 1
type = "core"

[[files]]
match = "ui_*"
zip = 2

[[files]]
match = "sound_*"
pack = 3
lday = 7

[[files]]
match = "*"
builtin = false
""")
    config = os.path.join(work, "rich", "device.toml")
    write(config, "[folders]\npersistent = \"data\"\nbuiltin = \"builtin\"\n[update]\nhot_update = false\n")
    server = os.path.join(work, "rich", "server")
    run(QORVALE, "pack", "--rules", rules, "--server", server, "--config", config)
    return server, os.path.join(work, "rich", "builtin")


def builtin_manifest(builtin):
    for line in read(os.path.join(builtin, "abcode.txt")).decode().splitlines():
        name, _, coded = line.partition(",")
        if name == "version.xml":
            return read(os.path.join(builtin, coded))
    raise SystemExit("the built-in set has no version.xml")


def make_manifests(work, demo_folder):
    for target in ("server_manifest", "builtin_manifest", "persistent_manifest",
                   "bundle_name_table"):
        reset(target)
    server, builtin = rich_rules(work)
    seed("server_manifest", "demo", read(os.path.join(demo_folder, "server", "version.xml")))
    seed("server_manifest", "every-attribute", read(os.path.join(server, "version.xml")))
    seed("builtin_manifest", "demo", builtin_manifest(os.path.join(demo_folder, "builtin")))
    seed("builtin_manifest", "every-attribute", builtin_manifest(builtin))
    seed("bundle_name_table", "demo", read(os.path.join(demo_folder, "builtin", "abcode.txt")))
    seed("bundle_name_table", "every-attribute", read(os.path.join(builtin, "abcode.txt")))
    seed("persistent_manifest", "demo-first-start", read(os.path.join(demo_folder, "data", "version.xml")))

    def manifest(*entries, root=""):
        files = "".join(f'\n  <file md5="0123456789abcdef0123456789abcdef" ver="1" {e}/>'
                        for e in entries)
        return f'<?xml version="1.0"?>\n<root url="http://cdn/"{root}>{files}\n</root>\n'

    own = ["settings.db", "settings.db-journal", "SETTINGS.DB", "Log.html", "version.xml",
           "version.xml.tmp", "hotDownload/icons/a.png", "a.download", "b.tmp",
           "c.part-0123456789abcdef", ".", "./x", "x/", "a//b"]
    regression("server_manifest", "names-of-the-shells-own-files",
               manifest(*[f'name="{n}" size="10"' for n in own], 'name="a..b.png" size="10"'))
    regression("server_manifest", "name-with-nul-reference", manifest('name="a&#0;b" size="10"'))
    regression("server_manifest", "downshowsize-inf",
               manifest('name="a" size="1000"', root=' downshowsize="inf"'))
    regression("server_manifest", "downshowsize-1e300",
               manifest('name="a" size="1000"', root=' downshowsize="1e300"'))
    regression("server_manifest", "negative-size", manifest('name="a" size="-5"'))
    regression("server_manifest", "negative-zipsize", manifest('name="b" zip="2" zipsize="-1"'))
    regression("server_manifest", "zip-minus-one", manifest('name="c" zip="-1" size="10"'))


def make_framing():
    reset("framing")

    def packet(module, action, payload=b"", serial=0):
        body = bytes([serial, 1, 2]) + struct.pack("<hh", module, action) + payload
        return struct.pack("<H", len(body)) + body

    def stream(chunks, *packets):
        return bytes([len(chunks)]) + bytes(chunks) + b"".join(packets)

    login = packet(10, 1, b"\x0a\x05alice\x10\x07")
    seed("framing", "one-packet", stream([], login))
    seed("framing", "split-prefixes", stream([1, 1, 3], login, packet(10, 2), login))
    seed("framing", "drained-between-reads", stream([0, 5, 0, 200], login, packet(-1, -2), login))
    seed("framing", "empty-packet-ending-a-read", stream([2, 9], b"\0\0", login, b"\0\0"))
    seed("framing", "largest-body", stream([255, 255, 0], packet(3, 4, bytes(8192 - 7))))
    seed("framing", "too-long-prefix", stream([7], login, struct.pack("<H", 8193) + b"x" * 10))


def message_types(descriptors):
    """The message types of a descriptor set as the pb_message target lists them: sorted, without
    the entry types of map fields."""
    text = run("protoc", "--decode=google.protobuf.FileDescriptorSet",
               "google/protobuf/descriptor.proto", stdin=descriptors).decode()
    names = []
    map_entries = set()
    stack = []  # [block, full name] of the open blocks
    package = ""
    for line in text.splitlines():
        line = line.strip()
        if line.endswith("{"):
            stack.append([line[:-1].strip(), None])
        elif line == "}":
            stack.pop()
        elif line == "map_entry: true" and len(stack) >= 2:
            map_entries.add(stack[-2][1])
        elif m := re.match(r'(name|package): "(.*)"$', line):
            if m.group(1) == "package" and stack and stack[-1][0] == "file":
                package = m.group(2)
            elif stack and stack[-1][0] in ("message_type", "nested_type") and stack[-1][1] is None:
                parents = [n for b, n in stack[:-1] if b in ("message_type", "nested_type")]
                outer = parents[-1] if parents else package
                stack[-1][1] = (outer + "." if outer else "") + m.group(2)
                names.append(stack[-1][1])
    return sorted(n for n in names if n not in map_entries)


def make_pb(work):
    reset("pb_message")
    reset("pb_descriptors")
    out = os.path.join(work, "set.pb")
    run("protoc", "-I", ".", "--include_imports", f"--descriptor_set_out={out}", "role.proto",
        "legacy.proto", cwd=PB_FIXTURES)
    descriptors = read(out)
    write(os.path.join(HERE, "pb_message", "descriptors.pb"), descriptors)
    types = message_types(descriptors)
    payloads = {
        "role": ("game.Role", 'hp: -5 delta: -3 level: 9 flags: 7 offset: -1 id: -9007199254740993 '
                 'balance: 5 guid: 18446744073709551615 stamp: 3 debt: -4 speed: 1.5 ratio: 0.25 '
                 'online: true name: "Ada" avatar: "\\377\\000" element: WATER pos { x: 1 y: 2 } '
                 'skills: [1, 2, 3] tags: ["a", "b"] items { id: 1 count: 2 } resist: [FIRE] '
                 'attrs { key: "str" value: 5 } bag { key: 7 value { id: 3 } } '
                 'flags_by_state { key: true value: "on" } npc: "guard" vip: 0 '
                 'mentor { hp: 1 player: 42 }'),
        "login": ("game.LoginReq", 'account: "alice" role { hp: 3 }'),
        "record": ("legacy.Record", 'key: 1 label: "x" values: [1, -1] kind: KIND_B blob: "\\001" '
                   'next { key: 2 }'),
        "record-missing-required": ("legacy.Record", None),
    }
    for name, (type_name, text) in payloads.items():
        encoded = b"" if text is None else run("protoc", "-I", ".", f"--encode={type_name}",
                                                "role.proto", "legacy.proto", stdin=text.encode(),
                                                cwd=PB_FIXTURES)
        seed("pb_message", name, bytes([types.index(type_name)]) + encoded)

    seed("pb_descriptors", "fixtures", descriptors)
    login = os.path.join(work, "login.pb")
    run("protoc", "-I", ".", "--include_imports", f"--descriptor_set_out={login}", "login.proto",
        cwd=os.path.join(CONTENT, "bundles", "pb"))
    seed("pb_descriptors", "sample-login", read(login))

    # File i imports file i + 1: 15,000 files in 180 KiB.
    def field(number, data):
        return bytes([number << 3 | 2]) + varint(len(data)) + data

    def varint(n):
        out = b""
        while n >= 0x80:
            out += bytes([n & 0x7F | 0x80])
            n >>= 7
        return out + bytes([n])

    def name(i):
        digits = "0123456789abcdefghijklmnopqrstuvwxyz"
        text = ""
        while True:
            text = digits[i % 36] + text
            i //= 36
            if i == 0:
                return text.encode()

    count = 15000
    files = b"".join(field(1, field(1, name(i)) + (field(3, name(i + 1)) if i + 1 < count else b""))
                     for i in range(count))
    regression("pb_descriptors", "import-chain-of-15000-files", files)


def main():
    for tool in (QORVALE, "protoc", "cjpeg", "xz"):
        if shutil.which(tool) is None:
            raise SystemExit(f"make-corpus: {tool} is needed (cjpeg: apt-get install libjpeg-turbo-progs)")
    with tempfile.TemporaryDirectory(prefix="qorvale-corpus-") as work:
        demo_folder = demo(work)
        make_asset(work)
        make_bundle(work, demo_folder)
        make_template()
        make_lzma(work, demo_folder)
        make_manifests(work, demo_folder)
        make_framing()
        make_pb(work)


if __name__ == "__main__":
    main()
