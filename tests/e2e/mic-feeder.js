// A microphone for the program's ALSA file device: writes interleaved float samples into the
// FIFO it reads, at a real microphone's pace (the null device behind it paces nothing), silence
// but for the speech file, played once each time the trigger file appears.
//
//   node mic-feeder.js <fifo> <speech.raw> <trigger> <rate> <channels>
import { closeSync, existsSync, openSync, readFileSync, unlinkSync, writeSync } from 'node:fs';

const [fifo, speechPath, trigger, rateText, channelsText] = process.argv.slice(2);
const rate = Number(rateText);
const frameBytes = 4 * Number(channelsText);
const chunkBytes = (rate / 50) * frameBytes; // 20 ms
const speech = readFileSync(speechPath);
const silence = Buffer.alloc(chunkBytes);
const pause = new Int32Array(new SharedArrayBuffer(4));
const sleep = (ms) => ms > 0 && Atomics.wait(pause, 0, 0, ms);

for (;;) {
  let fd;
  try {
    fd = openSync(fifo, 'w'); // waits for the program to open the device
  } catch {
    sleep(50);
    continue;
  }
  const start = performance.now();
  let sent = 0;
  let playing = -1;
  try {
    for (;;) {
      if (playing < 0 && existsSync(trigger)) {
        unlinkSync(trigger);
        playing = 0;
      }
      let chunk = silence;
      if (playing >= 0) {
        chunk = Buffer.alloc(chunkBytes);
        speech.copy(chunk, 0, playing, playing + chunkBytes);
        playing += chunkBytes;
        if (playing >= speech.length) playing = -1;
      }
      writeSync(fd, chunk);
      sent += chunkBytes / frameBytes;
      sleep(start + (sent / rate) * 1000 - performance.now());
    }
  } catch (error) {
    // The device was closed (EPIPE): wait for its next opening.
    closeSync(fd);
    if (error.code !== 'EPIPE') throw error;
  }
}
