// Reads the offload records after each reading of the job's folders; the files show them as badges.
import { followReadings } from './follow';

followReadings();
