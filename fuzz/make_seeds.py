#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small valid and malformed WAV files for the reader,
and parameter records (rate, length, ratios, waveform) for the analysis and synthesis."""
import math
import os
import struct
import sys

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


def write_all(name, seeds):
    folder = os.path.join(HERE, 'corpus', name)
    os.makedirs(folder, exist_ok=True)
    for key, data in seeds.items():
        with open(os.path.join(folder, key), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write_all('wav_reader', reader_seeds())
    write_all('analysis_synthesis', pipeline_seeds())
    sys.exit(0)
