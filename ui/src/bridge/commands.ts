// The program's commands, one method each, named in camelCase after the command.
import { invoke } from './index';

// The GPX files opened with the program since the last call, in arrival order.
export const takeOpenedFiles = () => invoke<string[]>('take_opened_files');
