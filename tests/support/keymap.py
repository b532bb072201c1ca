"""Binding the characters of a text to spare keycodes of an X server's keymap, for good.

`xdotool type` sends a character that the keymap lacks by binding it to a spare keycode, pressing
that key and unbinding it again, for every such character. A program that has not yet taken up the
changed keymap when the key arrives reads the key as nothing: the character is lost (seen with GTK
on the first character of a Chinese text). With every character of the text bound beforehand and
left bound, xdotool finds each one in the keymap and changes nothing while it types.

Plain libX11 through ctypes: no package beyond those that Xvfb and xdotool need.
"""

import ctypes
import ctypes.util
from typing import Iterable

_NO_SYMBOL = 0


def _xlib() -> ctypes.CDLL:
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    lib = ctypes.CDLL(name)
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_int)]
    lib.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    lib.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    lib.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return lib


def keysym_of(char: str) -> int:
    """The keysym of a character: Latin-1 ones are their code, the others Unicode keysyms."""
    code = ord(char)
    return code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x01000000 | code


def bind_characters(display: str, text: Iterable[str]) -> None:
    """Binds each character of `text` that no key of `display` gives to a key of its own that
    gives nothing, and leaves it so. Raises OSError when there are not enough such keys."""
    lib = _xlib()
    dpy = lib.XOpenDisplay(display.encode())
    if not dpy:
        raise OSError(f"cannot open the X display {display}")
    try:
        low, high = ctypes.c_int(), ctypes.c_int()
        lib.XDisplayKeycodes(dpy, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        per_key = ctypes.c_int()
        table = lib.XGetKeyboardMapping(dpy, low.value, count, ctypes.byref(per_key))
        if not table:
            raise OSError("cannot read the keymap")
        try:
            width = per_key.value
            keys = [[table[k * width + level] for level in range(width)] for k in range(count)]
        finally:
            lib.XFree(table)
        present = {sym for syms in keys for sym in syms}
        # Newlines and tabs are keys of their own (Return, Tab), which xdotool finds by name.
        wanted = list(dict.fromkeys(keysym_of(c) for c in text if c not in "\n\t"))
        wanted = [sym for sym in wanted if sym not in present]
        spare = [low.value + k for k, syms in enumerate(keys) if all(s == _NO_SYMBOL for s in syms)]
        if len(wanted) > len(spare):
            raise OSError(f"{len(wanted)} characters to bind, {len(spare)} spare keys")
        for keycode, sym in zip(spare, wanted):
            syms = (ctypes.c_ulong * 1)(sym)
            lib.XChangeKeyboardMapping(dpy, keycode, 1, syms, 1)
        lib.XSync(dpy, 0)
    finally:
        lib.XCloseDisplay(dpy)
