// The guide below the wells: choosing drives, formats and cables.

import './guide.css';

export function Guide() {
  return (
    <details class="q-off-guide">
      <summary>Choosing drives, formats and cables</summary>
      <ul>
        <li>Format each drive for whoever has to read it.</li>
        <li>
          <strong>Linux only:</strong> ext4, the usual format for Linux drives. <strong>Linux, Mac and Windows:</strong> exFAT, the one format all of them
          can read and write; it keeps no journal, so always eject before unplugging. <strong>Windows only:</strong> NTFS; this computer can write to it only
          with a driver that writes NTFS. <strong>Never FAT32 for video:</strong> no file on it can be 4 GB or more.
        </li>
        <li>
          <strong>The slowest link sets the speed:</strong> card, reader, cable, port, drive; with two drives, both copies go at the speed of the slower one.
        </li>
        <li>
          <strong>Cables matter as much as drives.</strong> A USB-C charging cable carries data at USB 2 speed, about 40 MB/s, and looks just like a 10 Gb/s
          one; use the cable that came with the drive, or one marked 10 Gb/s, 40 Gb/s or Thunderbolt.
        </li>
        <li>
          <strong>Plug fast drives straight into the computer.</strong> Hubs and docks share their speed between everything on them, and USB-A adapters can
          slow a drive several times over.
        </li>
        <li>
          <strong>Many SSDs slow down on long copies</strong> once their fast cache fills, and cheaper ones by a lot. After each offload Quenwick shows how
          fast the card and each drive really went, and which was slowest.
        </li>
      </ul>
    </details>
  );
}
