#!/usr/bin/env python3
"""Stand-ins for a shared library bound on first use (see src/base/lazylib.h).

lazylib.py <soname> <library file> <out.cpp>

Writes one C++ file: an entry for every function the library exports (its
dynamic symbol table, read with nm), each jumping through its slot, and the
library's record. The first call of an empty slot goes to the library's
binder, which keeps every argument register, asks bexlune_lazylib_bind for
the address (opening the library once) and jumps there. x86-64 only.
"""
import re
import subprocess
import sys

soname, library, out = sys.argv[1:4]
ident = re.sub(r"[^A-Za-z0-9]", "_", soname)

listing = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", library],
                         check=True, capture_output=True, text=True).stdout
names = []
seen = set()
for line in listing.splitlines():
    parts = line.split()
    if len(parts) < 2 or parts[1] not in ("T", "W", "i"):
        continue
    name = parts[0].split("@")[0]
    if name in ("_init", "_fini") or name in seen:
        continue
    seen.add(name)
    names.append(name)
names.sort()

slots = f"bexlune_lazy_{ident}_slots"
record = f"bexlune_lazy_{ident}"
binder = f"bexlune_lazy_{ident}_bind"

# The entries and the binder in a section of their own, after the
# program's code: none of it runs at start.
asm = ['.section bexlune_lazylib_text,"ax",@progbits', f".type {binder},@function", ".p2align 4", f"{binder}:",
       # The entry left the slot's index in %r11; the arguments are all in
       # place. A frame aligned to 16 for the call.
       "  pushq %rbp", "  movq %rsp, %rbp", "  subq $192, %rsp", "  andq $-16, %rsp",
       "  movq %rdi, 0(%rsp)", "  movq %rsi, 8(%rsp)", "  movq %rdx, 16(%rsp)", "  movq %rcx, 24(%rsp)",
       "  movq %r8, 32(%rsp)", "  movq %r9, 40(%rsp)", "  movq %rax, 48(%rsp)"]
asm += [f"  movdqa %xmm{i}, {64 + 16 * i}(%rsp)" for i in range(8)]
asm += [f"  leaq {record}(%rip), %rdi", "  movl %r11d, %esi", "  call bexlune_lazylib_bind@PLT",
        "  movq %rax, %r11"]
asm += [f"  movdqa {64 + 16 * i}(%rsp), %xmm{i}" for i in range(8)]
asm += ["  movq 0(%rsp), %rdi", "  movq 8(%rsp), %rsi", "  movq 16(%rsp), %rdx", "  movq 24(%rsp), %rcx",
        "  movq 32(%rsp), %r8", "  movq 40(%rsp), %r9", "  movq 48(%rsp), %rax",
        "  movq %rbp, %rsp", "  popq %rbp", "  jmp *%r11", f".size {binder}, .-{binder}"]
for i, n in enumerate(names):
    # Hidden: the program's own calls bind to the entry, and a library that
    # links the real one (in a test beside it) keeps binding to that.
    asm += [f".globl {n}", f".hidden {n}", f".type {n},@function", ".p2align 4", f"{n}:", "  endbr64",
            f"  movq {slots}+{8 * i}(%rip), %r11", "  testq %r11, %r11", "  jz 1f", "  jmp *%r11",
            f"1: movl ${i}, %r11d", f"  jmp {binder}", f".size {n}, .-{n}"]

with open(out, "w") as f:
    f.write(f"// Made by cmake/lazylib.py from {soname}: {len(names)} functions. Do not edit.\n")
    f.write('#include "base/lazylib.h"\n\n')
    f.write('extern "C" {\n')
    # The names are read only when the library is bound: in a section of
    # their own, away from the data read at start.
    f.write(f'__attribute__((section("bexlune_lazylib_names"))) static const char {record}_names[] =\n    "')
    line = 0
    for n in names:
        chunk = n + "\\0"
        if line + len(chunk) > 100:
            f.write('"\n    "')
            line = 0
        f.write(chunk)
        line += len(chunk)
    f.write('";\n')
    f.write(f'__attribute__((visibility("hidden"))) void* {slots}[{max(len(names), 1)}];\n')
    f.write(f'__attribute__((visibility("hidden"))) bexlune::lazylib::Library {record} = {{\n')
    f.write(f'    "{soname}", {record}_names, {slots}, {len(names)}, {{0}}, nullptr, {{}}}};\n')
    f.write(f'__attribute__((used, retain, section("bexlune_lazylib"))) bexlune::lazylib::Library* const '
            f'{record}_entry = &{record};\n')
    f.write("}\n\n")
    f.write("asm(R\"(\n" + "\n".join(asm) + "\n)\");\n")
