#!/usr/bin/env python3
"""Holds the toast interfaces of the stand-in and of the program to the Windows SDK's headers.

Both declare the Windows Runtime interfaces a toast needs by hand, since MinGW-w64 has no header of them.
A slot out of place would call the wrong method on a real Windows, and the stand-in, if it had the same
fault, would not show it. So the method order comes from the headers of the pinned Windows SDK package:
the C table (`...Vtbl`) that MIDL writes for each interface lists every slot in order, and the C++ form
names the interface's IID.

- The stand-in's tables (`struct ...Table {  // Windows.UI.Notifications.IToastNotifier`) must hold every
  slot of the interface, in the header's order.
- The program's interfaces (`struct IToastNotifier : IInspectable`) declare only up to the last method they
  call: theirs must be the header's first methods after IInspectable's, in order.
- Every IID constant of either (`kIidToastNotifier` for `IToastNotifier`) must be the header's.

Usage: check_layouts.py SDK_WINRT_INCLUDE_DIR STANDIN_SOURCE PROGRAM_HEADER
"""

import pathlib
import re
import sys

# The SDK headers that declare the interfaces of the checked files, besides IUnknown's.
SDK_HEADERS = ("inspectable.h", "activation.h", "windows.data.xml.dom.h", "windows.ui.notifications.h")
INSPECTABLE = "IInspectable"

METHOD = re.compile(r"\(\s*STDMETHODCALLTYPE\s*\*\s*(\w+)\s*\)")
IID_CONSTANT = re.compile(r"constexpr\s+IID\s+kIid(\w+)\s*=\s*\{([^;]*)\};")


class LayoutError(Exception):
    pass


def c_name(interface):
    """The name MIDL gives an interface in C: `__x_ABI_CWindows_CUI_..._CIToastNotifier`."""
    if "." not in interface:
        return interface
    return "__x_ABI_C" + "_C".join(interface.split("."))


class Sdk:
    def __init__(self, include_dir):
        self.text = ""
        for name in SDK_HEADERS:
            path = pathlib.Path(include_dir) / name
            if not path.is_file():
                raise LayoutError(f"the Windows SDK header {path} is missing: run scripts/install-windows-deps")
            self.text += path.read_text(encoding="utf-8", errors="replace")

    def slots(self, interface):
        """Every slot of `interface`'s table, IUnknown's first."""
        name = c_name(interface)
        match = re.search(r"typedef\s+struct\s+" + name + r"Vtbl\s*\{(.*?)\}\s*" + name + r"Vtbl\s*;", self.text, re.S)
        if not match:
            raise LayoutError(f"the Windows SDK's headers have no table of {interface}")
        return METHOD.findall(match.group(1))

    def full_name(self, short_name):
        """`Windows.UI.Notifications.IToastNotifier` for `IToastNotifier`, from the name MIDL writes out."""
        matches = set(re.findall(r'InterfaceName_\w+\[\]\s*=\s*L"([\w.]+\.' + short_name + r')"', self.text))
        if len(matches) != 1:
            raise LayoutError(f"the Windows SDK's headers have {len(matches)} interfaces named {short_name}, not one")
        return matches.pop()

    def iid(self, short_name):
        matches = set(re.findall(r'MIDL_INTERFACE\("([0-9A-Fa-f-]+)"\)\s*' + short_name + r"\s*:", self.text))
        if len(matches) != 1:
            raise LayoutError(f"the Windows SDK's headers have {len(matches)} IIDs of {short_name}, not one")
        return matches.pop().lower()


def iid_text(initializer):
    """`{0x75927b93, 0x03f3, 0x41ec, {0x91, ...}}` as `75927b93-03f3-41ec-91d3-6e5bac1b38e7`."""
    parts = [int(number, 16) for number in re.findall(r"0x([0-9A-Fa-f]+)", initializer)]
    if len(parts) != 11:
        raise LayoutError(f"cannot read the IID {{{initializer}}}")
    tail = "".join(f"{byte:02x}" for byte in parts[3:])
    return f"{parts[0]:08x}-{parts[1]:04x}-{parts[2]:04x}-{tail[:4]}-{tail[4:]}"


def check_iids(sdk, source, path):
    """Every `kIid<Name>` of `source` against the SDK's `I<Name>`; returns how many there were."""
    constants = IID_CONSTANT.findall(source)
    for name, initializer in constants:
        ours, theirs = iid_text(initializer), sdk.iid("I" + name)
        if ours != theirs:
            raise LayoutError(f"{path}: kIid{name} is {ours}, the SDK's I{name} is {theirs}")
    return len(constants)


def check_standin(sdk, path):
    source = pathlib.Path(path).read_text(encoding="utf-8")
    macro = re.search(r"#define INSPECTABLE_SLOTS\(Self\)(.*?)\n\n", source, re.S)
    if not macro:
        raise LayoutError(f"{path}: no INSPECTABLE_SLOTS")
    inspectable = []
    for statement in filter(None, (part.replace("\\", "").strip() for part in macro.group(1).split(";"))):
        if not METHOD.search(statement):
            raise LayoutError(f"{path}: cannot read this slot of INSPECTABLE_SLOTS: {statement}")
        inspectable += METHOD.findall(statement)
    if inspectable != sdk.slots(INSPECTABLE):
        raise LayoutError(f"{path}: INSPECTABLE_SLOTS is {inspectable}, the SDK's IInspectable {sdk.slots(INSPECTABLE)}")
    tables = re.findall(r"struct\s+\w+Table\s*\{\s*//\s*([\w.]+)\n(.*?)\n\};", source, re.S)
    if not tables:
        raise LayoutError(f"{path}: no interface table found")
    for interface, body in tables:
        slots = []
        for statement in filter(None, (part.strip() for part in body.split(";"))):
            if statement.startswith("INSPECTABLE_SLOTS("):
                slots += inspectable
            elif statement.startswith("Slot "):
                slots += [name.strip() for name in statement[len("Slot ") :].split(",")]
            elif METHOD.search(statement):
                slots += METHOD.findall(statement)
            else:
                raise LayoutError(f"{path}: cannot read this slot of {interface}: {statement}")
        expected = sdk.slots(interface)
        if slots != expected:
            raise LayoutError(f"{path}: the table of {interface} is\n  {slots}\nthe SDK's is\n  {expected}")
    return [interface for interface, _ in tables], check_iids(sdk, source, path)


def check_program(sdk, path):
    source = pathlib.Path(path).read_text(encoding="utf-8")
    declared = re.findall(r"struct\s+(\w+)\s*:\s*IInspectable\s*\{(.*?)\};", source, re.S)
    if not declared:
        raise LayoutError(f"{path}: no interface found")
    inspectable_count = len(sdk.slots(INSPECTABLE))
    for short_name, body in declared:
        methods = re.findall(r"virtual\s+\w+\s+STDMETHODCALLTYPE\s+(\w+)\s*\(", body)
        own = sdk.slots(sdk.full_name(short_name))[inspectable_count:]
        if methods != own[: len(methods)]:
            raise LayoutError(
                f"{path}: {short_name} declares {methods}, the SDK's first methods of it are {own[: len(methods)]}"
            )
    return [name for name, _ in declared], check_iids(sdk, source, path)


def main(arguments):
    if len(arguments) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    include_dir, standin, program = arguments
    try:
        sdk = Sdk(include_dir)
        tables, standin_iids = check_standin(sdk, standin)
        declared, program_iids = check_program(sdk, program)
    except LayoutError as error:
        print(f"check_layouts: {error}", file=sys.stderr)
        return 1
    print(f"stand-in: {len(tables)} tables and {standin_iids} IIDs as the SDK has them: {', '.join(tables)}")
    print(f"program: {len(declared)} interfaces and {program_iids} IIDs as the SDK has them: {', '.join(declared)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
