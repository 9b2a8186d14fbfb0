"""What a Windows executable's headers say about it: its machine, its
sections by name and how many symbols it carries, read with no tool."""

import struct

AMD64 = 0x8664


def read_headers(path):
    """(machine, section names, symbol count) of the PE file at `path`.
    A name longer than eight bytes, as the linker writes the .debug_*
    sections, is "/offset" into the string table after the symbols."""
    with open(path, 'rb') as handle:
        data = handle.read()
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    assert data[pe:pe + 4] == b'PE\0\0', path
    machine, count, _, symbols_at, symbols, optional_size, _ = struct.unpack_from(
        '<HHIIIHH', data, pe + 4)
    strings = symbols_at + symbols * 18
    names = []
    for index in range(count):
        raw = data[pe + 24 + optional_size + index * 40:][:8].rstrip(b'\0').decode('ascii')
        if raw.startswith('/') and symbols_at:
            start = strings + int(raw[1:])
            raw = data[start:data.index(b'\0', start)].decode('ascii')
        names.append(raw)
    return machine, names, symbols


def debug_sections(path):
    return [name for name in read_headers(path)[1] if name.startswith(('.debug', '/'))]
