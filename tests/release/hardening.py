"""What a scanner of enterprise machines (BinSkim and the like) reads in an executable's header,
read here with pefile (Debian's python3-pefile): address-space randomisation with the relocations
it needs, the 64-bit high-entropy address space and an image base above 4 GB, data that never
runs, and no section that is both written and run."""
import sys

try:
    import pefile
except ImportError:  # a Python of its own (pyenv) does not see Debian's packages
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import pefile
    except ImportError:
        raise SystemExit("pefile is missing: install Debian's python3-pefile (scripts/lib.sh lists it)")

FLAGS = {
    "DYNAMIC_BASE": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"],
    "NX_COMPAT": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"],
    "HIGH_ENTROPY_VA": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"],
}
WRITE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
EXECUTE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
BASE_RELOCATIONS = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]


def faults(data):
    """Every way the executable's bytes fall short, as short names; empty when none."""
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[BASE_RELOCATIONS])
    found = []
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
        found.append("not a 64-bit image")
    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    found += [f"no {name}" for name, bit in FLAGS.items() if not characteristics & bit]
    # ASLR moves an executable only when it carries its relocations; a flag without them is a lie.
    if not getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None):
        found.append("no relocations")
    if pe.OPTIONAL_HEADER.ImageBase <= 0xFFFFFFFF:
        found.append("image base below 4 GB")
    for s in pe.sections:
        if s.Characteristics & WRITE and s.Characteristics & EXECUTE:
            found.append("writable and executable section " + s.Name.rstrip(b"\0").decode("latin-1"))
    return found
