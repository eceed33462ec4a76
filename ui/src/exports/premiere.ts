// premiere.xml: the clips as a bin of a Final Cut Pro 7 interchange document (xmeml version 5),
// which Premiere Pro imports: per clip its logging details (description, scene, take, log note),
// its file with rate and time code, and its shot markers. Texts go through the XML rule.

import { shotMarkers, timelineNote } from './finalcut';
import type { ClipExportRecord } from './record';
import { clipName, fileUrl, xmlText } from './text';
import { startFrame, startTimecode, timeBase, timecodeFormat } from './timecode';

const el = (name: string, text: string | number) => `<${name}>${xmlText(String(text))}</${name}>`;

export function premiereXml(records: readonly ClipExportRecord[], jobName: string): string {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<!DOCTYPE xmeml>', '<xmeml version="5">', '  <bin>', `    ${el('name', jobName.trim() || 'Quenwick import')}`, '    <children>'];
  records.forEach((r, index) => {
    const i = index + 1;
    const tb = timeBase(r.fpsNum, r.fpsDen);
    const track = r.audioOnly ? 'audio' : 'video';
    const rate = `<rate><timebase>${tb}</timebase><ntsc>${r.fpsDen === 1001 ? 'TRUE' : 'FALSE'}</ntsc></rate>`;
    const name = el('name', clipName(r.fileName));
    const duration = el('duration', r.frames);
    const inOut = `<in>0</in><out>${r.frames}</out>`;
    const media = [
      r.audioOnly ? '' : `<video><duration>${r.frames}</duration><samplecharacteristics>${rate}${el('width', r.width)}${el('height', r.height)}</samplecharacteristics></video>`,
      r.hasAudio
        ? `<audio><samplecharacteristics><depth>16</depth><samplerate>${r.audioRate || 48000}</samplerate></samplecharacteristics><channelcount>${r.audioChannels || 2}</channelcount></audio>`
        : '',
    ].join('');
    lines.push(
      `      <clip id="clip-${i}">`,
      `        ${name}`,
      `        ${duration}`,
      `        ${rate}`,
      `        ${inOut}`,
      '        <logginginfo>',
      `          ${el('description', r.description)}`,
      `          ${el('scene', r.scene || r.location || r.area)}`,
      `          ${el('shottake', r.take)}`,
      `          ${el('lognote', timelineNote(r, r.keywords.join(', ')))}`,
      '          <good>FALSE</good>',
      '        </logginginfo>',
      `        <media><${track}><track>`,
      `          <clipitem id="clipitem-${i}">`,
      `            ${name}${duration}${rate}${inOut}<start>0</start><end>${r.frames}</end>`,
      `            <file id="file-${i}">`,
      `              ${el('name', r.fileName)}`,
      `              ${el('pathurl', fileUrl(r.path, 'localhost'))}`,
      `              ${rate}${duration}`,
      `              <timecode>${rate}${el('string', r.timecode === null ? '00:00:00:00' : startTimecode(r))}${el('frame', startFrame(r))}${el('displayformat', timecodeFormat(r))}</timecode>`,
      `              <media>${media}</media>`,
      '            </file>',
    );
    for (const m of shotMarkers(r)) {
      lines.push(`            <marker>${el('name', m.text)}<comment></comment><in>${m.first}</in><out>${m.first + m.length}</out></marker>`);
    }
    lines.push('          </clipitem>', `        </track></${track}></media>`, '      </clip>');
  });
  lines.push('    </children>', '  </bin>', '</xmeml>');
  return lines.join('\n') + '\n';
}
