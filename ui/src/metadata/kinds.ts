// Which stills are RAW files that can take an XMP sidecar, which are EIP
// packages, and the camera makers whose own software may refuse a RAW file
// once something has been written into it. All by the file's name.

const NOT_RAW = new Set([
  'jpg', 'jpeg', 'heic', 'heif', 'hif', 'tif', 'tiff', 'mp4', 'mov', 'mxf', 'r3d', 'nev', 'braw', 'crm', 'wav', 'bwf',
]);

/** The extension in lower case, without the dot ("" when the name has none). */
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** A RAW file that can take an XMP sidecar: any extension but the listed picture, video and sound ones. */
export function isSidecarRaw(path: string): boolean {
  const ext = extensionOf(path);
  return ext !== '' && !NOT_RAW.has(ext);
}

export function isEip(path: string): boolean {
  return path.toLowerCase().endsWith('.eip');
}

export interface RawMaker {
  maker: string;
  application: string;
  tested: boolean;
}

const MAKERS: [string[], RawMaker][] = [
  [['arw', 'sr2', 'srf'], { maker: 'Sony', application: 'Sony Imaging Edge', tested: true }],
  [['nef', 'nrw'], { maker: 'Nikon', application: 'Nikon NX Studio', tested: false }],
  [['cr2', 'cr3', 'crw'], { maker: 'Canon', application: 'Canon Digital Photo Professional', tested: false }],
  [['raf'], { maker: 'Fujifilm', application: 'FUJIFILM X RAW STUDIO', tested: false }],
  [['orf', 'ori'], { maker: 'OM System / Olympus', application: 'OM Workspace', tested: false }],
  [['rw2'], { maker: 'Panasonic', application: "Panasonic's raw software", tested: false }],
  [['pef'], { maker: 'Pentax', application: 'Pentax Digital Camera Utility', tested: false }],
  [['3fr', 'fff'], { maker: 'Hasselblad', application: 'Hasselblad Phocus', tested: false }],
  [['iiq'], { maker: 'Phase One', application: "Phase One's own tools", tested: false }],
  [['rwl', 'raw'], { maker: 'Leica', application: "Leica's own software", tested: false }],
  [['gpr'], { maker: 'GoPro', application: 'GoPro Quik', tested: false }],
];

/** The maker whose software may refuse this RAW file once written into, else null. */
export function rawMakerOf(path: string): RawMaker | null {
  const ext = extensionOf(path);
  return MAKERS.find(([exts]) => exts.includes(ext))?.[1] ?? null;
}
