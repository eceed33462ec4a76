// Offers the shoot report, its "Save as PDF…" and the report look row to the frame.
import { provideAction, reportLook } from '../core/handoff';
import { makeShootReport, saveReportAsPdf } from './make';
import { ReportLook } from './ReportLook';

provideAction('shoot-report', () => makeShootReport());
provideAction('shoot-report-pdf', () => saveReportAsPdf());
reportLook.value = ReportLook;
