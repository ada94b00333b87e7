#!/usr/bin/env python3
"""The executable's resources as the shell reads them (wrestool): the icon
group, the version block and the manifest."""
import re
import struct
import subprocess
import sys
import unittest

WRESTOOL, PROGRAM = sys.argv[1], sys.argv[2]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resource(kind, name=None):
    command = [WRESTOOL, "--extract", "--raw", f"--type={kind}"]
    if name is not None:
        command.append(f"--name={name}")
    return subprocess.run(command + [PROGRAM], check=True, capture_output=True).stdout


def version_strings(block):
    """The StringFileInfo texts of a version block: name -> value."""
    text = block.decode("utf-16-le", errors="replace")
    found = {}
    for name in ("Comments", "CompanyName", "FileDescription", "FileVersion", "InternalName",
                 "OriginalFilename", "ProductName", "ProductVersion"):
        match = re.search(name + "\x00+([^\x00]*)\x00", text)
        if match:
            found[name] = match.group(1)
    return found


class Resources(unittest.TestCase):
    def test_icon_group_holds_six_png_images_in_shell_order(self):
        group = resource(RT_GROUP_ICON, 32512)
        _, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((kind, count), (1, 6))
        sizes = []
        for index in range(count):
            width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
            sizes.append(width or 256)
            self.assertEqual(bits, 32)
            self.assertTrue(resource(RT_ICON, icon_id).startswith(b"\x89PNG\r\n\x1a\n"), f"image {icon_id} is PNG")
        self.assertEqual(sizes, [32, 16, 24, 48, 64, 256])

    def test_version_block(self):
        block = resource(RT_VERSION)
        fixed = block.index(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", block, fixed + 8)
        self.assertEqual((file_ms, file_ls, product_ms, product_ls), (0x00000001, 0x0, 0x00000001, 0x0))
        self.assertIn("000004b0".encode("utf-16-le"), block, "language neutral, UTF-16")
        self.assertEqual(version_strings(block), {
            "Comments": "Nuvra OS desktop sticky tasks",
            "CompanyName": "Nuvra OS",
            "FileDescription": "Nuvra OS Tasks",
            "FileVersion": "0.1.0",
            "InternalName": "nuvra-os-tasks",
            "OriginalFilename": "nuvra-os-tasks.exe",
            "ProductName": "Nuvra OS Tasks",
            "ProductVersion": "0.1.0",
        })

    def test_manifest(self):
        manifest = resource(RT_MANIFEST, 1).decode("utf-8")
        for expected in ('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                         "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2<",
                         "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
                         '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'):
            self.assertIn(expected, manifest)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
