#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small valid and malformed WAV files for the reader,
parameter records (rate, length, ratios, waveform) for the analysis and synthesis, packed
feature folders for the folder reader, and lists and manifests for the batch form's readers.

    make_seeds.py [path/to/trivox-analyze]

With the program, the folder seeds also include folders it wrote for two short signals."""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def fmt_chunk(fs=16000, bits=16, channels=1, tag=1, size=16):
    body = struct.pack('<HHIIHH', tag, channels, fs, (fs * channels * max(bits // 8, 1)) & 0xFFFFFFFF,
                       channels * max(bits // 8, 1), bits)
    body = body + b'\0' * max(0, size - 16)
    return b'fmt ' + struct.pack('<I', size) + body[:max(size, 16)]


def wav(samples=b'', fs=16000, bits=16, chunks=b'', data_size=None, **kw):
    size = len(samples) if data_size is None else data_size
    body = b'WAVE' + fmt_chunk(fs, bits, **kw) + chunks + b'data' + struct.pack('<I', size) + samples
    return b'RIFF' + struct.pack('<I', 4 + len(body)) + body


def pcm16(values):
    return b''.join(struct.pack('<h', v) for v in values)


def reader_seeds():
    s16 = pcm16([0, 1000, -1000, 32767, -32768, 5, -5, 0])
    seeds = {
        'valid_16bit': wav(s16),
        'valid_8bit': wav(bytes([128, 0, 255, 128, 64]), bits=8),
        'valid_24bit': wav(b'\x00\x00\x80\xff\xff\x7f\x01\x00\x00', bits=24),
        'valid_32bit': wav(struct.pack('<iii', -2**31, 2**31 - 1, 1), bits=32),
        'list_odd_chunk': wav(s16, chunks=b'LIST' + struct.pack('<I', 3) + b'abc\0'),
        'list_holding_data_tag': wav(s16, chunks=b'LIST' + struct.pack('<I', 12) + b'xxdata\x02\0\0\0zz'),
        'list_odd_without_pad': wav(s16, chunks=b'LIST' + struct.pack('<I', 21) + b'INFOICMT'
                                    + struct.pack('<I', 9) + b'metadata!'),
        'list_metadata_text': wav(s16, chunks=b'LIST' + struct.pack('<I', 22) + b'INFOICMT'
                                  + struct.pack('<I', 10) + b'metadata\x07\x07'),
        'data_size_ffffffff': wav(s16, data_size=0xFFFFFFFF),
        'cut_mid_sample': wav(s16[:5], data_size=6),
        'empty_data': wav(b''),
        'header_only': wav(b'')[:36],
        'zero_bytes': b'',
        'stereo': wav(s16, channels=2),
        'float_format': wav(s16, tag=3, bits=32),
        'fmt_18': wav(s16, size=18),
        'chunk_before_fmt': b'RIFF\0\0\0\0WAVEJUNK\x04\0\0\0abcd' + fmt_chunk() + b'data\x02\0\0\0\0\0',
        'rifx': b'RIFX' + wav(s16)[4:],
        'bits_12': wav(s16, bits=12),
        'bits_0': wav(s16, bits=0),
        'bits_40': wav(s16, bits=40),
        'rate_0': wav(s16, fs=0),
        'rate_above_int': wav(s16, fs=0x80000000),
        'no_data_tag': wav(s16).replace(b'data', b'dat!'),
        'd_at_end': wav(b'')[:36] + b'xxd',
        'ddata': wav(b'')[:36] + b'ddata\x04\0\0\0\x01\0\x02\0',
        'chunk_past_end': wav(s16, chunks=b'JUNK' + struct.pack('<I', 0x7FFFFFF0)),
        'unprintable_tag': wav(s16, chunks=b'\x01\x02\x03\x04\x00\0\0\0'),
    }
    return seeds


def record(fs, length, ratio_count=0, f0_code=30720, freq_code=30720, kind=1, amp_exp=2,
           parameter=150, rest=b''):
    return (struct.pack('<I', fs - 2400)[:3] + struct.pack('<I', length)[:3] +
            bytes([ratio_count]) + struct.pack('<HH', f0_code, freq_code) +
            bytes([kind, amp_exp]) + struct.pack('<H', parameter) + rest)


def speech_like(n):
    out = []
    phase = 0.0
    for i in range(n):
        phase += 130.0 / 16000
        out.append(int(8000 * math.sin(2 * math.pi * phase) * math.sin(2 * math.pi * 3 * phase)))
    return pcm16(out)


def pipeline_seeds():
    octave = 3072
    return {
        'sine_16k': record(16000, 4000),
        'impulses_16k_both_ratios': record(16000, 4000, 2, 30720 + octave, 30720 + octave // 4,
                                           kind=5, parameter=106),
        'noise_2400': record(2400, 300, kind=4, parameter=7),
        'square_96k': record(96000, 2000, kind=2, amp_exp=0, parameter=220),
        'raw_44k1_pitch_down': record(44100, 6000, 1, 30720 - octave, kind=0,
                                      rest=speech_like(400)),
        'silence_8k': record(8000, 1000, kind=6),
        'dc_22k05': record(22050, 2205, kind=3, amp_exp=1),
        'clipped_48k_formant_down': record(48000, 4800, 2, 30720, 30720 - octave, kind=7,
                                           amp_exp=0, parameter=300),
        'empty_signal': record(16000, 0),
        'huge_f0_ratio': record(16000, 3200, 1, 0xF004, kind=1, parameter=200),
        'tiny_freq_ratio': record(16000, 3200, 2, 30720, 0xF00A, kind=1, parameter=200),
        'lsb_sine_11k': record(11025, 2000, kind=1, amp_exp=31, parameter=140),
    }


SECTION_MARK = b'\n--8<--\n'
FOLDER_FILES = ['meta.json', 'f0.npy', 'spectrogram.npy', 'aperiodicity.npy', 'time_axis.npy']


def npy(values, shape, descr='<f8', fortran=False, version=1):
    dims = ', '.join(str(d) for d in shape) + (',' if len(shape) == 1 else '')
    header = "{'descr': '%s', 'fortran_order': %s, 'shape': (%s), }" % (
        descr, 'True' if fortran else 'False', dims)
    size_bytes = 2 if version == 1 else 4
    total = 6 + 2 + size_bytes + len(header) + 1
    header += ' ' * ((64 - total % 64) % 64) + '\n'
    fmt = '<H' if version == 1 else '<I'
    code = 'd' if descr == '<f8' else 'f'
    return (b'\x93NUMPY' + bytes([version, 0]) + struct.pack(fmt, len(header)) +
            header.encode() + b''.join(struct.pack('<' + code, v) for v in values))


def pack_folder(files, ratio_mode=0):
    sections = []
    for name in FOLDER_FILES:
        if name not in files:
            break
        sections.append(files[name])
    return bytes([ratio_mode]) + SECTION_MARK.join(sections)


def small_folder(fs=2400, frames=3, fft_size=16, meta_extra=None, **npy_options):
    bins = fft_size // 2 + 1
    meta = {'sampling_frequency_hz': fs, 'frame_period_ms': 5}
    meta.update(meta_extra or {})
    f0 = [0.0 if i % 2 else 120.0 for i in range(frames)]
    sp = [1e-4 / (1 + k) for _ in range(frames) for k in range(bins)]
    ap = [min(0.999, 0.01 + k / bins) for _ in range(frames) for k in range(bins)]
    return {
        'meta.json': json.dumps(meta).encode(),
        'f0.npy': npy(f0, (frames,), **npy_options),
        'spectrogram.npy': npy(sp, (frames, bins), **npy_options),
        'aperiodicity.npy': npy(ap, (frames, bins), **npy_options),
    }


def folder_seeds():
    full = small_folder(meta_extra={'format': 'trivox-features', 'format_version': 1,
                                    'fft_size': 16, 'input_length': 25, 'frame_count': 3,
                                    'noise_state': [1, 2, 3, 4]})
    full['time_axis.npy'] = npy([0.0, 0.005, 0.01], (3,))
    missing_ap = small_folder()
    del missing_ap['aperiodicity.npy']
    return {
        'minimal': pack_folder(small_folder()),
        'minimal_both_ratios': pack_folder(small_folder(), 3),
        'all_members': pack_folder(full, 1),
        'float32': pack_folder(small_folder(descr='<f4')),
        'fortran_order': pack_folder(small_folder(fortran=True)),
        'npy_version_2': pack_folder(small_folder(version=2)),
        'analysis_fft_16k': pack_folder(small_folder(fs=16000, frames=2, fft_size=1024), 2),
        'missing_aperiodicity': pack_folder(missing_ap),
        'bad_json': pack_folder(dict(small_folder(), **{'meta.json': b'{"sampling_frequency_hz": '})),
    }


def analysis_folder_seeds(analyze):
    seeds = {}
    for fs, n, name in [(4000, 200, 'analyzed_4k'), (2400, 120, 'analyzed_2400')]:
        with tempfile.TemporaryDirectory() as tmp:
            d = b''.join(struct.pack('<h', int(8000 * math.sin(2 * math.pi * 150 * i / fs)))
                         for i in range(n))
            wav_path = os.path.join(tmp, 'in.wav')
            with open(wav_path, 'wb') as f:
                f.write(wav(d, fs=fs))
            out = os.path.join(tmp, 'features')
            subprocess.run([analyze, wav_path, out], check=True, stdout=subprocess.DEVNULL)
            files = {}
            for member in FOLDER_FILES:
                with open(os.path.join(out, member), 'rb') as f:
                    files[member] = f.read()
            seeds[name] = pack_folder(files)
    return seeds


def list_seeds():
    """Lists naming the fuzz entry's small corpus: a/x.wav a/y.flac a/sub/z.wav b.wav notes.txt,
    the linked folder link, and the links a/gone.wav (to nothing) and a/loop.wav (to itself)."""
    return {
        'files': b'a/x.wav\nb.wav\n',
        'folder_and_files': b'a\na/x.wav\n./a/x.wav\nlink/x.wav\nb.wav\n',
        'comments_blank_crlf': b'# corpus\r\n\r\n  \n\t\na/x.wav\r\n b.wav \n',
        'nul_byte': b'a/x.wav\0/../b.wav\nb.wav\n',
        'links': b'a/gone.wav\na/loop.wav\nlink\n',
        'conflict': b'a/x.wav\na/x.flac\na/y.flac\na/y.wav\n',
        'missing_and_absolute': b'missing.wav\n/b.wav\n//a//x.wav\n',
        'leaves_the_folder': b'../x.wav\n',
    }


def manifest_seeds():
    header = b'input\toutput\tstatus\tframes\taudio_seconds\tprocessing_seconds\tmessage\n'
    ok = b'in/a.wav\tout/a\tok\t41\t0.200000\t0.012\t\n'
    return {
        'header_only': header,
        'rows': header + ok + b'in/b.wav\tout/b\tfailed\t\t\t0.010\tin/b.wav: WAVE error.\n',
        'escapes': header + b'in/t\\x09ab.wav\tout/t\\x5Cx09ab\tskipped\t\t0.2\t\t\n'
                   b'in/\\x00.wav\t\tfailed\t\t\t\tin/\\x00.wav: the path holds a NUL byte\n',
        'unescaped_backslash': header + b'c:\\corpus\\x.wav\tout\\x\tok\t1\t0.1\t0.1\t\n',
        'reordered_columns': b'output\tinput\tstatus\nout/a\tin/a.wav\tok\n',
        'no_final_line_break': header + ok[:-1],
        'wrong_width': header + b'in/a.wav\tout/a\tok\n',
        'not_a_manifest': b'my notes\n',
        'unknown_column': b'input\toutput\tstatus\tcolour\nin/a.wav\tout/a\tok\tred\n',
        'same_output_twice': header + ok + ok.replace(b'in/a', b'./in/a'),
    }


def aiff(samples, fs=16000, bits=16, channels=1):
    """An AIFF file of big-endian integer samples; the rate as an 80-bit extended float."""
    frames = len(samples) // (channels * bits // 8)
    exponent, mantissa = (16383 + 63, fs) if fs > 0 else (0, 0)
    while 0 < mantissa < 2**63:
        mantissa, exponent = mantissa * 2, exponent - 1
    comm = struct.pack('>hIh', channels, frames, bits) + struct.pack('>HQ', exponent, mantissa)
    ssnd = struct.pack('>II', 0, 0) + samples
    body = (b'AIFF' + b'COMM' + struct.pack('>I', len(comm)) + comm + b'SSND'
            + struct.pack('>I', len(ssnd)) + ssnd)
    return b'FORM' + struct.pack('>I', len(body)) + body


def flac_total_samples(data, total):
    """The FLAC file with its STREAMINFO total-samples field (36 bits from byte 21) set."""
    data = bytearray(data)
    data[21] = (data[21] & 0xF0) | ((total >> 32) & 0x0F)
    data[22:26] = struct.pack('>I', total & 0xFFFFFFFF)
    return bytes(data)


def sound_seeds(analyze):
    """Files for the libsndfile reader: WAV layouts the WAV reader refuses, AIFF, and, with the
    programs, FLAC files that trivox-synth wrote (of known, unknown and claimed lengths)."""
    s16 = pcm16([0, 1000, -1000, 32767, -32768, 5, -5, 0])
    be16 = b''.join(struct.pack('>h', v) for v in [0, 1000, -1000, 32767, -32768, 5, -5, 0])
    seeds = {
        'wav_stereo': wav(s16, channels=2),
        'wav_float': wav(struct.pack('<ffff', 0.0, 0.5, -1.0, float('nan')), tag=3, bits=32),
        'wav_fmt_18': wav(s16, size=18),
        'wav_extensible_tag': wav(s16, tag=0xFFFE, size=40),
        'aiff_16': aiff(be16),
        'aiff_8_stereo': aiff(bytes([0, 127, 128, 255, 1, 2]), bits=8, channels=2),
        'aiff_rate_0': aiff(be16, fs=0),
        'junk': b'not audio at all',
        'zero_bytes': b'',
    }
    if analyze is None:
        return seeds
    synth = os.path.join(os.path.dirname(analyze), 'trivox-synth')
    with tempfile.TemporaryDirectory() as tmp:
        d = b''.join(struct.pack('<h', int(8000 * math.sin(2 * math.pi * 150 * i / 2400)))
                     for i in range(240))
        wav_path = os.path.join(tmp, 'in.wav')
        with open(wav_path, 'wb') as f:
            f.write(wav(d, fs=2400))
        out = os.path.join(tmp, 'features')
        subprocess.run([analyze, wav_path, out], check=True, stdout=subprocess.DEVNULL)
        for name, args in [('flac_16', ['x.flac']), ('flac_24', ['x24.flac', '--format', 'pcm24']),
                           ('aiff_float', ['xf.aiff', '--format', 'float'])]:
            path = os.path.join(tmp, args[0])
            subprocess.run([synth, out, path] + args[1:], check=True, stdout=subprocess.DEVNULL)
            with open(path, 'rb') as f:
                seeds[name] = f.read()
    seeds['flac_unknown_length'] = flac_total_samples(seeds['flac_16'], 0)
    seeds['flac_claims_3e9'] = flac_total_samples(seeds['flac_16'], 3000000000)
    return seeds


def write_all(name, seeds):
    folder = os.path.join(HERE, 'corpus', name)
    os.makedirs(folder, exist_ok=True)
    for key, data in seeds.items():
        with open(os.path.join(folder, key), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write_all('wav_reader', reader_seeds())
    write_all('analysis_synthesis', pipeline_seeds())
    folders = folder_seeds()
    if len(sys.argv) > 1:
        folders.update(analysis_folder_seeds(sys.argv[1]))
    write_all('feature_folder', folders)
    write_all('list_reader', list_seeds())
    write_all('manifest', manifest_seeds())
    write_all('sound_file_reader', sound_seeds(sys.argv[1] if len(sys.argv) > 1 else None))
    sys.exit(0)
