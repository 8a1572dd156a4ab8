# WAV files for the Ardour check, with nothing but the standard library:
# 16-bit and float read as floats (k/32768), float written.
import struct, sys

def read(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE', path
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos+4], struct.unpack('<I', data[pos+4:pos+8])[0]
        body = data[pos+8:pos+8+size]
        if cid == b'fmt ':
            tag, channels, rate = struct.unpack('<HHI', body[:8])
            bits = struct.unpack('<H', body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack('<H', body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b'data':
            tag, channels, rate, bits = fmt
            if tag == 3 and bits == 32:
                values = list(struct.unpack('<%df' % (len(body) // 4), body))
            elif tag == 1 and bits == 16:
                values = [v / 32768.0 for v in struct.unpack('<%dh' % (len(body) // 2), body)]
            else:
                raise SystemExit('%s: format %r not read here' % (path, fmt))
            return channels, rate, values
        pos += 8 + size + (size & 1)
    raise SystemExit(path + ': no data')

def write_float(path, channels, rate, values):
    body = struct.pack('<%df' % len(values), *values)
    fmt = struct.pack('<HHIIHH', 3, channels, rate, rate * channels * 4, channels * 4, 32)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(body)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<I', len(fmt)) + fmt)
        f.write(b'data' + struct.pack('<I', len(body)) + body)
