"""Tests of the z3az Python module, run against the installed module."""
import threading

import numpy as np
import pytest

import z3az

INVALIDCALL = 0x8876086C
INVALIDDATA = 0x88760B5A
TOOLARGE = 0x88760B5C
CANNOTCREATEFILE = 0x88760B59


def gradient(height=37, width=53, channels=4, dtype=np.uint8):
    """A picture whose every pixel and channel differs from its neighbours."""
    y, x, c = np.meshgrid(np.arange(height), np.arange(width), np.arange(channels), indexing="ij")
    values = (x * 7 + y * 13 + c * 61) % 256
    return values.astype(dtype)


# ---------------------------------------------------------------------------
# Round trips through every file type
# ---------------------------------------------------------------------------

# File type and array; every value comes back, but PNG files keep no alpha
# (their pixels come back opaque).
LOSSLESS = [
    ("bmp", gradient(channels=4)),
    ("bmp", gradient(channels=3)),
    ("dib", gradient(channels=4)),
    ("tga", gradient(channels=4)),
    ("tga", gradient(channels=3)),
    ("png", gradient(channels=4)),
    ("png", gradient(channels=3)),
    ("png", gradient(channels=1)[:, :, 0]),
    ("png", (gradient(channels=4, dtype=np.uint16) * 257)),
    ("dds", gradient(channels=4)),
    ("dds", (gradient(channels=4, dtype=np.uint16) * 251)),
    ("dds", gradient(channels=4).astype(np.float16) / 7),
    ("dds", gradient(channels=2).astype(np.float32) / 3),
    ("pfm", gradient(channels=1)[:, :, 0].astype(np.float32) / 5),
]


def same_channels(loaded, array):
    """The loaded array's channels that the saved array had (a file may add
    an opaque alpha or keep fewer channels of a grey picture)."""
    if array.ndim == 2:
        return loaded if loaded.ndim == 2 else loaded[..., 0]
    return loaded[..., : array.shape[2]]


@pytest.mark.parametrize("kind,array", LOSSLESS, ids=lambda v: v if isinstance(v, str) else f"{v.dtype}{v.shape}")
def test_round_trip_keeps_values(tmp_path, kind, array):
    if kind == "png" and array.ndim == 3 and array.shape[2] == 4:
        opaque = array.copy()
        opaque[..., 3] = np.iinfo(array.dtype).max
        z3az.save(array, tmp_path / "alpha.png")
        np.testing.assert_array_equal(z3az.load(tmp_path / "alpha.png").to_numpy(), opaque)
        array = opaque
    path = tmp_path / f"picture.{kind}"
    assert z3az.save(array, path) is None
    image = z3az.load(path)
    assert (image.width, image.height, image.depth, image.levels, image.faces) == (53, 37, 1, 1, 1)
    assert image.file_type == ("bmp" if kind == "dib" else kind)
    loaded = image.to_numpy()
    assert loaded.dtype == array.dtype
    np.testing.assert_array_equal(same_channels(loaded, array), array)
    if array.ndim == 3 and array.shape[2] == 3 and loaded.shape[2] == 4:
        assert (loaded[..., 3] == 255).all()


@pytest.mark.parametrize("kind,tolerance", [("jpg", 24), ("hdr", 0.02)])
def test_round_trip_of_lossy_types_stays_close(kind, tolerance):
    if kind == "hdr":
        array = gradient(channels=4).astype(np.float32) / 255
        array[..., 3] = 1
    else:
        y, x = np.mgrid[0:64, 0:64]
        array = np.stack([x * 3, y * 3, np.full_like(x, 128)], axis=2).astype(np.uint8)
    image = z3az.load(z3az.save(array, type=kind))
    loaded = image.to_numpy()
    assert loaded.shape[:2] == array.shape[:2]
    diff = np.abs(same_channels(loaded, array[..., :3]).astype(np.float64) - array[..., :3])
    assert diff.max() <= tolerance
    # A constant offset would pass a plain bound: the means must agree too.
    assert abs(diff.mean()) < tolerance / 3


def test_to_numpy_orders_channels_r_g_b_a():
    # A BMP with 32-bit pixels is loaded as A8R8G8B8 (B, G, R, A in memory).
    pixel = np.array([[[10, 20, 30, 40]]], dtype=np.uint8)
    image = z3az.load(z3az.save(pixel, type="dds", format="A8R8G8B8"))
    assert image.format == "A8R8G8B8"
    np.testing.assert_array_equal(image.to_numpy(), pixel)
    rgb = np.array([[[1, 2, 3]]], dtype=np.uint8)
    image = z3az.load(z3az.save(rgb, type="dds", format="R8G8B8"))
    assert image.format == "R8G8B8"
    np.testing.assert_array_equal(image.to_numpy(), rgb)
    # The stored DDS bytes hold blue first.
    data = z3az.save(rgb, type="dds", format="R8G8B8")
    assert data[-3:] == bytes([3, 2, 1])


def test_packed_formats_come_out_as_pixel_words():
    words = np.array([[0x1234, 0xFFFF], [0x0000, 0xF800]], dtype=np.uint16)
    image = z3az.load(z3az.save(words, type="dds", source_format="R5G6B5"))
    assert image.format == "R5G6B5"
    out = image.to_numpy()
    assert out.dtype == np.uint16 and out.shape == (2, 2)
    np.testing.assert_array_equal(out, words)
    # 0xF800 is pure red.
    np.testing.assert_array_equal(z3az.convert(image, "A8B8G8R8")[1, 1], [255, 0, 0, 255])


def test_palette_pictures_keep_indices_and_palette():
    palette = np.zeros((256, 4), np.uint8)
    palette[:, 0] = np.arange(256)
    palette[:, 1] = 255 - np.arange(256)
    palette[:, 3] = 255
    indices = gradient(8, 9, 1)[:, :, 0]
    for kind in ("bmp", "dds"):
        image = z3az.load(z3az.save(indices, type=kind, source_format="P8", palette=palette))
        assert image.format == "P8", kind
        np.testing.assert_array_equal(image.to_numpy(), indices)
        np.testing.assert_array_equal(image.palette[:, :3], palette[:, :3])
    assert z3az.load(z3az.save(gradient(), type="png")).palette is None
    # Converting to P8 chooses the indices from the palette given.
    greys = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 4, axis=1)
    greys[:, 3] = 255
    values = gradient(8, 9, 1)
    np.testing.assert_array_equal(z3az.convert(np.repeat(values, 3, axis=2), "P8", palette=greys), values[..., 0])
    with pytest.raises(ValueError, match="needs palette="):
        z3az.convert(gradient(), "P8")


# ---------------------------------------------------------------------------
# DDS: block formats, mip chains, cube maps
# ---------------------------------------------------------------------------

def test_dxt5_with_mips_is_read_back_by_pillow(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    y, x = np.mgrid[0:64, 0:32]
    array = np.stack([x * 8, y * 4, np.full_like(x, 128), 255 - y * 2], axis=2).astype(np.uint8)
    path = tmp_path / "texture.dds"
    z3az.save(array, path, format="DXT5", mipmaps=True, filter="box")
    image = z3az.load(path)
    assert (image.format, image.levels, image.width, image.height) == ("DXT5", 7, 32, 64)
    decoded = image.to_numpy()
    with Image.open(path) as pillow:
        assert pillow.size == (32, 64)
        theirs = np.asarray(pillow.convert("RGBA")).astype(int)
    # Decoders may round the blended colours differently by one step.
    assert np.abs(theirs - decoded).max() <= 1
    assert np.abs(theirs - array).mean() < 8
    # DXT5 loses detail, but not the picture.
    assert np.abs(decoded.astype(int) - array).mean() < 4
    raw = image.to_numpy(raw=True)
    assert raw.shape == (16, 8, 16) and raw.dtype == np.uint8
    assert raw.tobytes() == path.read_bytes()[128:128 + raw.size]
    assert image.to_numpy(level=5).shape == (2, 1, 4)
    assert image.to_numpy(level=6).shape == (1, 1, 4)


def test_mip_levels_are_halvings_of_the_array():
    array = gradient(8, 8, 4).astype(np.float32)
    image = z3az.load(z3az.save(array, type="dds", mipmaps=3))
    assert image.levels == 3
    level1 = image.to_numpy(level=1)
    expected = array.reshape(4, 2, 4, 2, 4).mean(axis=(1, 3))
    np.testing.assert_allclose(level1, expected, rtol=1e-6)


def cube_map_dds():
    """A 4x4 A8R8G8B8 cube map of two levels, written from the DDS layout:
    each face holds its levels one after another, faces in +X, -X, +Y, -Y,
    +Z, -Z order. Every byte says its face, level and place."""
    header = bytearray(128)
    fields = {4: 124, 8: 0x2100F, 12: 4, 16: 4, 20: 16, 28: 2,
              76: 32, 80: 0x41, 88: 32, 92: 0x00FF0000, 96: 0x0000FF00, 100: 0x000000FF, 104: 0xFF000000,
              108: 0x401008, 112: 0xFE00}
    header[0:4] = b"DDS "
    for offset, value in fields.items():
        header[offset:offset + 4] = value.to_bytes(4, "little")
    pictures = {}
    data = bytearray()
    for face in range(6):
        for level, size in enumerate((4, 2)):
            bgra = (np.arange(size * size * 4, dtype=np.uint8) + face * 40 + level * 20).reshape(size, size, 4)
            data += bgra.tobytes()
            pictures[face, level] = bgra[..., [2, 1, 0, 3]]
    return bytes(header + data), pictures


def test_cube_map_faces_and_levels():
    data, pictures = cube_map_dds()
    image = z3az.load(data)
    assert (image.format, image.faces, image.levels, image.width) == ("A8R8G8B8", 6, 2, 4)
    for (face, level), expected in pictures.items():
        np.testing.assert_array_equal(image.to_numpy(level=level, face=face), expected)
    again = z3az.load(z3az.save(image, type="dds"))
    assert (again.faces, again.levels) == (6, 2)
    np.testing.assert_array_equal(again.to_numpy(level=1, face=5), pictures[5, 1])


def test_image_saves_whole_chain_as_it_was_loaded():
    data = z3az.save(gradient(16, 16, 3), type="dds", format="DXT1", mipmaps=True)
    image = z3az.load(data)
    assert z3az.save(image, type="dds") == data
    # Non-DDS types keep the first picture.
    png = z3az.load(z3az.save(image, type="png"))
    assert np.abs(png.to_numpy().astype(int) - image.to_numpy()).max() <= 1


def test_save_without_path_gives_the_file_bytes(tmp_path):
    array = gradient()
    for kind in ("bmp", "png", "tga", "jpg", "dds"):
        path = tmp_path / f"out.{kind}"
        z3az.save(array, str(path))
        assert z3az.save(array, type=kind) == path.read_bytes(), kind
    path = tmp_path / "mips.dds"
    z3az.save(array, path, format="DXT5", mipmaps=True)
    assert z3az.save(array, type="dds", format="DXT5", mipmaps=True) == path.read_bytes()


def test_load_takes_paths_and_bytes_alike(tmp_path):
    data = z3az.save(gradient(), type="png")
    path = tmp_path / "p.png"
    path.write_bytes(data)
    expected = z3az.load(data).to_numpy()
    for source in (path, str(path), bytearray(data), memoryview(data), np.frombuffer(data, np.uint8)):
        np.testing.assert_array_equal(z3az.load(source).to_numpy(), expected)


# ---------------------------------------------------------------------------
# Conversions
# ---------------------------------------------------------------------------

def test_convert_changes_format_and_size():
    array = gradient(8, 8, 4)
    words = z3az.convert(array, "R5G6B5")
    assert words.dtype == np.uint16 and words.shape == (8, 8)
    # R5G6B5 keeps the top 5, 6, 5 bits of red, green, blue.
    r, g, b = (words >> 11) & 31, (words >> 5) & 63, words & 31
    np.testing.assert_allclose(r * 255 / 31, array[..., 0], atol=4.2)
    np.testing.assert_allclose(g * 255 / 63, array[..., 1], atol=2.1)
    np.testing.assert_allclose(b * 255 / 31, array[..., 2], atol=4.2)
    small = z3az.convert(array.astype(np.float32), "A32B32G32R32F", size=(4, 4), filter="box")
    assert small.shape == (4, 4, 4)
    np.testing.assert_allclose(small, array.astype(np.float32).reshape(4, 2, 4, 2, 4).mean(axis=(1, 3)),
                               rtol=1e-6)
    blocks = z3az.convert(array, "DXT1")
    assert blocks.shape == (2, 2, 8) and blocks.dtype == np.uint8
    half = z3az.convert(array, "A16B16G16R16F")
    assert half.dtype == np.float16
    np.testing.assert_array_equal(half, (array / 255).astype(np.float16))


def test_filter_and_store_flags_reach_the_conversion():
    y, x = np.mgrid[0:32, 0:32]
    ramp = np.stack([x * 8 + y // 4, y * 8, x * 4 + y * 4], axis=2).astype(np.uint8)
    plain = z3az.convert(ramp, "R5G6B5")
    for flag in ("dither", "diffuse"):
        assert not np.array_equal(z3az.convert(ramp, "R5G6B5", **{flag: True}), plain), flag
    point = z3az.convert(ramp, "R8G8B8", size=(16, 16), filter="point")
    box = z3az.convert(ramp, "R8G8B8", size=(16, 16), filter="box")
    np.testing.assert_array_equal(point, ramp[::2, ::2])
    assert not np.array_equal(box, point)
    # The same flags through save.
    assert z3az.save(ramp, type="dds", format="R5G6B5", dither=True) != z3az.save(ramp, type="dds", format="R5G6B5")


def test_arrays_whose_rows_lie_apart_or_are_not_contiguous_save_as_their_copies():
    big = gradient(40, 60, 4)
    views = [
        big[3:30, 5:50],            # rows apart: saved without a copy
        big[::2, ::3],              # pixels apart
        big[:, :, ::-1],            # channels reversed
        np.asfortranarray(big),     # column-major
        big.transpose(1, 0, 2),     # a transposed picture
    ]
    words = gradient(8, 8, 4, np.uint16) * 257
    assert z3az.save(words.astype(">u2"), type="dds") == z3az.save(words, type="dds")
    for view in views:
        assert not view.flags.c_contiguous or view is views[3]
        expected = z3az.save(np.ascontiguousarray(view), type="bmp")
        assert z3az.save(view, type="bmp") == expected
        np.testing.assert_array_equal(z3az.load(expected).to_numpy(), view)


def test_threads_share_the_work():
    arrays = [gradient(64, 64, 4) + i for i in range(4)]
    expected = [z3az.save(a, type="png") for a in arrays]
    results = [None] * 4

    def work(i):
        for _ in range(3):
            results[i] = z3az.save(arrays[i], type="png")
            assert z3az.load(results[i]).to_numpy().shape == (64, 64, 4)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


# ---------------------------------------------------------------------------
# Errors
# ---------------------------------------------------------------------------

def test_library_failures_raise_error_with_code_and_name(tmp_path):
    cases = [
        (lambda: z3az.load(b"not an image at all"), INVALIDDATA, "IMAGEERR_INVALIDDATA"),
        (lambda: z3az.load(b""), INVALIDDATA, "IMAGEERR_INVALIDDATA"),
        (lambda: z3az.load(tmp_path / "missing.png"), 0x80004005, "E_FAIL"),
        (lambda: z3az.load(z3az.save(gradient(), type="png"), max_pixels=100), TOOLARGE, "IMAGEERR_TOOLARGE"),
        (lambda: z3az.save(gradient(), tmp_path / "no" / "such" / "dir.png"), CANNOTCREATEFILE,
         "IMAGEERR_CANNOTCREATEFILE"),
        (lambda: z3az.save(gradient(), type="ppm"), INVALIDCALL, "D3DERR_INVALIDCALL"),
        (lambda: z3az.save(gradient(4, 4), type="dds", mipmaps=5), INVALIDCALL, "D3DERR_INVALIDCALL"),
        (lambda: z3az.convert(gradient(), "D24S8"), None, None),
    ]
    for call, code, name in cases:
        with pytest.raises(z3az.Error) as caught:
            call()
        error = caught.value
        assert isinstance(error.code, int) and error.code >= 0x80000000
        assert error.name in str(error) and f"0x{error.code:08X}" in str(error)
        if code is not None:
            assert (error.code, error.name) == (code, name)
    with pytest.raises(z3az.Error, match="missing.png"):
        z3az.load(tmp_path / "missing.png")


def test_load_reports_the_reason():
    data = bytearray(z3az.save(gradient(), type="bmp"))
    with pytest.raises(z3az.Error) as caught:
        z3az.load(bytes(data[:60]))
    assert caught.value.name == "IMAGEERR_INVALIDDATA"
    assert "BMP: 37 rows" in str(caught.value)


@pytest.mark.parametrize("call,error,message", [
    (lambda: z3az.save([[1, 2]], type="png"), TypeError, "numpy array"),
    (lambda: z3az.save(np.zeros((4, 4), np.int64), type="png"), TypeError, "int64"),
    (lambda: z3az.save(np.zeros((4, 4), bool), type="png"), TypeError, "uint8"),
    (lambda: z3az.save(np.zeros(16, np.uint8), type="png"), ValueError, "H x W"),
    (lambda: z3az.save(np.zeros((2, 4, 4, 4), np.uint8), type="png"), ValueError, "H x W"),
    (lambda: z3az.save(np.zeros((4, 4, 5), np.uint8), type="png"), ValueError, "5 channel"),
    (lambda: z3az.save(np.zeros((4, 4, 3), np.float32), type="png"), ValueError, "float32"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint32), type="png"), ValueError, "source_format"),
    (lambda: z3az.save(np.zeros((0, 4), np.uint8), type="png"), ValueError, "empty"),
    (lambda: z3az.save(np.broadcast_to(np.zeros((1, 1, 4), np.uint8), (1, 2**30, 4)), type="bmp"), ValueError,
     "rows are too long"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", source_format="A8R8G8B8"), ValueError,
     "H x W x 4 arrays of uint8"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", source_format="DXT5"), ValueError, "DXT5"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", source_format="NOPE"), ValueError, "NOPE"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", source_format="P8"), ValueError, "palette="),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", source_format="P8",
                       palette=np.zeros((16, 4), np.uint8)), ValueError, "256 x 4"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", palette=np.zeros((256, 4), np.uint8)),
     ValueError, "P8"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8)), ValueError, "type="),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), "noextension"), ValueError, "extension"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="gif"), ValueError, "gif"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type=3), TypeError, "type"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), 42), TypeError, "path"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", format="XYZ"), ValueError, "XYZ"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", filter="sinc"), ValueError, "sinc"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", mipmaps="all"), TypeError, "mipmaps"),
    (lambda: z3az.save(np.zeros((4, 4), np.uint8), type="png", mipmaps=0), ValueError, "mipmaps"),
    (lambda: z3az.convert(np.zeros((4, 4), np.uint8), 5), TypeError, "format"),
    (lambda: z3az.convert(np.zeros((4, 4), np.uint8), "L8", size=(0, 4)), ValueError, "size"),
    (lambda: z3az.convert(np.zeros((4, 4), np.uint8), "L8", size=4), TypeError, "size"),
    (lambda: z3az.load(12), TypeError, "path"),
    (lambda: z3az.load("bad\0name"), ValueError, "NUL"),
])
def test_wrong_arguments_say_what_was_expected(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_levels_and_faces_out_of_range():
    image = z3az.load(z3az.save(gradient(8, 8), type="dds", mipmaps=2))
    with pytest.raises(ValueError, match="2 level"):
        image.to_numpy(level=2)
    with pytest.raises(ValueError, match="1 face"):
        image.to_numpy(face=1)
    with pytest.raises(ValueError, match="for arrays"):
        z3az.save(image, type="png", source_format="L8")


def test_everything_has_a_docstring():
    for item in (z3az, z3az.load, z3az.save, z3az.convert, z3az.Error, z3az.Image, z3az.Image.to_numpy):
        assert item.__doc__ and len(item.__doc__) > 40, item
    for name in ("width", "height", "depth", "format", "levels", "faces", "palette", "file_type", "srgb"):
        assert getattr(z3az.Image, name).__doc__, name
