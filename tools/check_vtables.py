#!/usr/bin/env python3
"""Reads the virtual tables of Vantor.dll and of a plug-in built by Microsoft's
compiler, and checks their slot orders: the layer's NativeThread,
NativeFiberThread and GenericLogger tables, and the plug-in's
CustomFiberThread table, whose inherited slots must reach, through the
plug-in's imports, the very functions that the layer's own NativeFiberThread
table holds at the same slots. No slot may be a null pointer. Also checks
that every constructor exported under Microsoft's name is a thunk that calls
the class's own constructor and returns `this` in EAX.

Usage: check_vtables.py VANTOR_DLL PLUGIN_DLL PLUGIN_MAP [--from-headers]
With --from-headers the plug-in was built from the layer's own headers, where
slot 0 is Destroy(flags), which the plug-in's thread inherits from the layer,
rather than a virtual destructor of its own.
The layer's tables are found by their exported names (Microsoft's form) and
its functions by the DLL's symbol table (i686-w64-mingw32-nm); the plug-in's
own functions by its linker map. Exit status 0 when every slot is right.
"""
import struct
import subprocess
import sys

NM = "i686-w64-mingw32-nm"
PURE = "___cxa_pure_virtual"

# The layer's tables, slot by slot, as g++ names the functions.
LAYER_TABLES = {
    "??_7NativeThread@@6B@": [
        "__ZN12NativeThread7DestroyEj", "__ZN12NativeThread5ResetEjPvj", "__ZN12NativeThread3RunEj",
        "__ZN12NativeThread4TickEj", "__ZN12NativeThread4KillEv", PURE, "__ZN12NativeThread5StartEv"],
    "??_7NativeFiberThread@@6B@": [
        "__ZN17NativeFiberThread7DestroyEj", "__ZN17NativeFiberThread5ResetEjPvj",
        "__ZN17NativeFiberThread3RunEj", "__ZN12NativeThread4TickEj", "__ZN17NativeFiberThread4KillEv",
        "__ZN17NativeFiberThread7RunTickEv", "__ZN12NativeThread5StartEv", PURE],
    "??_7GenericLogger@@6B@": [
        "__ZN13GenericLogger3LogEPKcS1_", "__ZN13GenericLogger7DestroyEj", "__ZN13GenericLogger5DebugEPKc",
        "__ZN13GenericLogger4InfoEPKc", "__ZN13GenericLogger4WarnEPKc", "__ZN13GenericLogger5ErrorEPKc",
        "__ZN13GenericLogger5FatalEPKc"],
}

# The plug-in's CustomFiberThread: its own entries, and the layer's members it
# inherits, by the names it imports them under.
PLUGIN_TABLE = "??_7CustomFiberThread@@6B@"
PLUGIN_SLOTS = [
    ("own", "??_GCustomFiberThread@@UAEPAXI@Z"),
    ("import", "?Reset@NativeFiberThread@@MAE?AW4eThreadState@GameTypes@@IPAXI@Z"),
    ("import", "?Run@NativeFiberThread@@MAE?AW4eThreadState@GameTypes@@I@Z"),
    ("import", "?Tick@NativeThread@@MAE?AW4eThreadState@GameTypes@@I@Z"),
    ("import", "?Kill@NativeFiberThread@@UAEXXZ"),
    ("import", "?RunTick@NativeFiberThread@@EAEXXZ"),
    ("import", "?Start@NativeThread@@UAEXXZ"),
    ("own", "?ScriptBody@CustomFiberThread@@MAEXXZ"),
]


class PeImage:
    """Just enough of a 32-bit PE file: sections, exports, imports."""

    def __init__(self, path):
        self.data = open(path, "rb").read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", self.data, optional)[0] != 0x10B:
            raise ValueError(f"{path}: not a 32-bit image")
        self.image_base = struct.unpack_from("<I", self.data, optional + 28)[0]
        self.directories = [struct.unpack_from("<II", self.data, optional + 96 + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", self.data, table + 40 * i + 8)
            self.sections.append((va, max(vsize, rawsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode()

    def exports(self):
        rva, _ = self.directories[0]
        if rva == 0:
            return {}
        count, functions, names, ordinals = struct.unpack_from("<IIII", self.data, self.offset(rva) + 24)
        result = {}
        for i in range(count):
            name = self.cstring(self.u32(names + 4 * i))
            ordinal = struct.unpack_from("<H", self.data, self.offset(ordinals + 2 * i))[0]
            result[name] = self.u32(functions + 4 * ordinal)
        return result

    def imports(self):
        """Maps the RVA of each import address table entry to the imported name."""
        rva, _ = self.directories[1]
        result = {}
        while True:
            lookup, _, _, name, iat = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if name == 0:
                return result
            entry = 0
            while True:
                thunk = self.u32((lookup or iat) + 4 * entry)
                if thunk == 0:
                    break
                if not thunk & 0x80000000:
                    result[iat + 4 * entry] = self.cstring(thunk + 2)
                entry += 1
            rva += 20

    def table(self, rva, slots):
        return [self.u32(rva + 4 * i) for i in range(slots)]


def layer_symbols(path):
    by_address = {}
    for line in subprocess.run([NM, path], check=True, capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "Tt":
            by_address.setdefault(int(parts[0], 16), set()).add(parts[2])
    return by_address


def map_symbols(path):
    """Address -> name for the plug-in's own code, from lld-link's map."""
    result = {}
    for line in open(path):
        parts = line.split()
        if len(parts) >= 3 and ":" in parts[0] and len(parts[2]) == 16:
            result[int(parts[2], 16)] = parts[1]
    return result


def check_layer(image, symbols, exports, failures):
    for table, expected in LAYER_TABLES.items():
        if table not in exports:
            failures.append(f"Vantor.dll does not export {table}")
            continue
        for slot, (address, want) in enumerate(zip(image.table(exports[table], len(expected)), expected)):
            have = symbols.get(address, {"(null)" if address == 0 else f"{address:#x}"})
            if want not in have:
                failures.append(f"Vantor.dll {table} slot {slot}: {sorted(have)}, expected {want}")


def check_constructors(image, symbols, exports, failures):
    """Each ??0 export: push ecx; [push dword [esp+8]]; call ctor; pop eax; ret N."""
    for name, rva in sorted(exports.items()):
        if not name.startswith("??0"):
            continue
        cls = name[3:].split("@")[0]
        copy = "@ABV" in name
        code = image.data[image.offset(rva):image.offset(rva) + 16]
        at = 1
        ok = code[0] == 0x51
        if copy:
            ok = ok and code[at:at + 4] == b"\xff\x74\x24\x08"
            at += 4
        ok = ok and code[at] == 0xE8
        call_end = rva + at + 5
        target = image.image_base + call_end + struct.unpack_from("<i", code, at + 1)[0]
        tail = b"\x58\xc2" + struct.pack("<H", 4 if copy else 0)
        ok = ok and code[at + 5:at + 9] == tail
        names = symbols.get(target, set())
        ok = ok and any(cls in n and ("C1E" in n or "C2E" in n) for n in names)
        if not ok:
            failures.append(f"Vantor.dll {name}: not a thunk that calls {cls}'s constructor and returns this")


def import_thunk_target(image, rva):
    """The import address table entry that a `jmp [entry]` thunk at rva uses."""
    code = image.data[image.offset(rva):image.offset(rva) + 6]
    if code[:2] != b"\xff\x25":
        return None
    return struct.unpack_from("<I", code, 2)[0] - image.image_base


# Slot 0 of the plug-in's table when it is built from the layer's headers.
HEADERS_SLOT_0 = ("import", "?Destroy@NativeFiberThread@@UAEXI@Z")


def check_plugin(plugin, own, layer, layer_exports, failures, plugin_slots):
    exports = plugin.exports()
    if PLUGIN_TABLE not in exports:
        failures.append(f"the plug-in does not export {PLUGIN_TABLE}")
        return
    imports = plugin.imports()
    missing = sorted(set(imports.values()) - set(layer_exports))
    for name in missing:
        failures.append(f"the plug-in imports {name}, which Vantor.dll does not export")
    layer_fiber_table = layer.table(layer_exports["??_7NativeFiberThread@@6B@"], len(plugin_slots))
    for slot, (address, (kind, want)) in enumerate(zip(plugin.table(exports[PLUGIN_TABLE], len(plugin_slots)),
                                                      plugin_slots)):
        where = f"plug-in {PLUGIN_TABLE} slot {slot}"
        if address == 0:
            failures.append(f"{where}: null")
            continue
        if kind == "own":
            if own.get(address) != want:
                failures.append(f"{where}: {own.get(address, hex(address))}, expected {want}")
            continue
        entry = import_thunk_target(plugin, address - plugin.image_base)
        name = imports.get(entry)
        if name != want:
            failures.append(f"{where}: imports {name}, expected {want}")
        elif layer_exports.get(name, 0) + layer.image_base != layer_fiber_table[slot]:
            failures.append(f"{where}: {name} is not what the layer's own NativeFiberThread table holds there")


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    from_headers = argv[4:] == ["--from-headers"]
    if len(argv) != 4 and not from_headers:
        print(__doc__, file=sys.stderr)
        return 2
    plugin_slots = [HEADERS_SLOT_0] + PLUGIN_SLOTS[1:] if from_headers else PLUGIN_SLOTS
    layer = PeImage(argv[1])
    plugin = PeImage(argv[2])
    layer_exports = layer.exports()
    failures = []
    symbols = layer_symbols(argv[1])
    check_layer(layer, symbols, layer_exports, failures)
    check_constructors(layer, symbols, layer_exports, failures)
    check_plugin(plugin, map_symbols(argv[3]), layer, layer_exports, failures, plugin_slots)
    for failure in failures:
        print("check-vtables: " + failure, file=sys.stderr)
    if failures:
        return 1
    slots = sum(len(t) for t in LAYER_TABLES.values()) + len(plugin_slots)
    constructors = sum(1 for name in layer_exports if name.startswith("??0"))
    print(f"check-vtables: {slots} slots of 4 tables in the layer's order; "
          f"{constructors} constructors return this; "
          f"the plug-in's {len(plugin.imports())} imports are all exported by Vantor.dll")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
