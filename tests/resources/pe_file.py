"""Reads what the resource and hardening checks need from a PE executable: subsystem, imported
DLLs and the resource tree (with version records and icon groups decoded)."""
import struct

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24


class PeError(Exception):
    pass


class PeFile:
    def __init__(self, path=None, data=None):
        if data is None:
            with open(path, "rb") as f:
                data = f.read()
        self.data = data
        d = self.data
        if d[:2] != b"MZ":
            raise PeError("not an MZ executable")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe + 4
        sections, opt_size = struct.unpack_from("<H", d, coff + 2)[0], struct.unpack_from("<H", d, coff + 16)[0]
        opt = coff + 20
        magic = struct.unpack_from("<H", d, opt)[0]
        if magic == 0x20B:
            dirs_at, count_at = opt + 112, opt + 108
        elif magic == 0x10B:
            dirs_at, count_at = opt + 96, opt + 92
        else:
            raise PeError("unknown optional header 0x%x" % magic)
        self.subsystem = struct.unpack_from("<H", d, opt + 68)[0]
        count = struct.unpack_from("<I", d, count_at)[0]
        self.directories = [struct.unpack_from("<II", d, dirs_at + 8 * i) for i in range(count)]
        self.sections = []
        at = opt + opt_size
        for i in range(sections):
            name, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", d, at + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), va, max(vsize, raw_size), raw_ptr, raw_size))

    def offset(self, rva):
        for _, va, size, raw_ptr, raw_size in self.sections:
            if va <= rva < va + size:
                if rva - va >= raw_size:
                    raise PeError("RVA 0x%x lies in uninitialised data" % rva)
                return raw_ptr + (rva - va)
        raise PeError("RVA 0x%x outside every section" % rva)

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imported_dlls(self):
        """Names of every DLL in the import table and the delay-load table."""
        names = []
        rva, size = self.directory(1)
        if rva:
            at = self.offset(rva)
            while True:
                entry = struct.unpack_from("<IIIII", self.data, at)
                if entry == (0, 0, 0, 0, 0):
                    break
                names.append(self.cstring(entry[3]))
                at += 20
        rva, size = self.directory(13)
        if rva:
            at = self.offset(rva)
            while True:
                entry = struct.unpack_from("<8I", self.data, at)
                if not any(entry):
                    break
                names.append(self.cstring(entry[1]))
                at += 32
        return names

    def resources(self):
        """Every resource as ((type, name, language), bytes); ids are ints, names strings."""
        rva, _ = self.directory(2)
        if not rva:
            return []
        base = self.offset(rva)
        out = []

        def entries(dir_off):
            named, ids = struct.unpack_from("<HH", self.data, base + dir_off + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, base + dir_off + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    n = struct.unpack_from("<H", self.data, at)[0]
                    key = self.data[at + 2:at + 2 + 2 * n].decode("utf-16-le")
                yield key, target

        for rtype, t in entries(0):
            for name, n in entries(t & 0x7FFFFFFF):
                for lang, leaf in entries(n & 0x7FFFFFFF):
                    if leaf & 0x80000000:
                        raise PeError("resource tree deeper than three levels")
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(data_rva)
                    out.append(((rtype, name, lang), self.data[at:at + size]))
        return out


def parse_version_node(data, at=0):
    """One node of a version record: (key, value, children)."""
    length, value_len, vtype = struct.unpack_from("<HHH", data, at)
    end = at + length
    p = at + 6
    key_end = p
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    if vtype == 1:  # text, length in characters including the terminator
        raw = data[p:p + 2 * value_len]
        value = raw.decode("utf-16-le").rstrip("\0")
        p += 2 * value_len
    else:
        value = data[p:p + value_len]
        p += value_len
    p = (p + 3) & ~3
    children = []
    while p < end:
        child, p_next = parse_version_node(data, p)
        children.append(child)
        p = (p_next + 3) & ~3
    return (key, value, children), end


def parse_group_icon(data):
    """(reserved, type, [(width, height, bit_count, size, icon_id)])"""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    entries = []
    for i in range(count):
        w, h, colors, res, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append((w or 256, h or 256, bits, size, icon_id))
    return reserved, kind, entries


def parse_ico(data):
    """The images of an .ico file: [(width, bytes)]"""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    out = []
    for i in range(count):
        w, h, colors, res, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        out.append((w or 256, data[offset:offset + size]))
    return (reserved, kind, count), out


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG, or None if it is not one."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    w, h, depth, colour = struct.unpack_from(">IIBB", data, 16)
    return w, h, depth, colour
