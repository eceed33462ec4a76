// The zones the zone choosers offer: "UTC" + offset + " · " + places.
export const ZONES: readonly [string, string][] = [
  ['-12:00', 'Baker Island'],
  ['-11:00', 'American Samoa'],
  ['-10:00', 'Hawaii'],
  ['-09:30', 'Marquesas'],
  ['-09:00', 'Alaska (winter)'],
  ['-08:00', 'Los Angeles (winter)'],
  ['-07:00', 'Denver (winter), Los Angeles (summer)'],
  ['-06:00', 'Chicago (winter), Mexico City, Galápagos'],
  ['-05:00', 'New York (winter), Lima, Bogotá'],
  ['-04:00', 'New York (summer), La Paz, Manaus'],
  ['-03:30', 'Newfoundland'],
  ['-03:00', 'São Paulo, Buenos Aires'],
  ['-02:00', 'South Georgia'],
  ['-01:00', 'Azores, Cape Verde'],
  ['+00:00', 'UTC, London (winter), Accra, Dakar'],
  ['+01:00', 'London (summer), Paris (winter), Lagos, Kinshasa'],
  ['+02:00', 'Paris (summer), Johannesburg, Lusaka, Harare, Kigali, Cairo (winter)'],
  ['+03:00', 'Nairobi, Kampala, Dar es Salaam, Addis Ababa, Doha, Moscow'],
  ['+03:30', 'Tehran'],
  ['+04:00', 'Dubai, Mauritius, Seychelles'],
  ['+04:30', 'Kabul'],
  ['+05:00', 'Maldives, Karachi'],
  ['+05:30', 'India, Sri Lanka'],
  ['+05:45', 'Nepal'],
  ['+06:00', 'Bhutan, Dhaka'],
  ['+06:30', 'Myanmar'],
  ['+07:00', 'Bangkok, Jakarta'],
  ['+08:00', 'Singapore, Perth, Beijing, Sabah'],
  ['+08:45', 'Eucla'],
  ['+09:00', 'Tokyo, Seoul, Papua'],
  ['+09:30', 'Darwin, Adelaide (winter)'],
  ['+10:00', 'Brisbane, Sydney (winter), Papua New Guinea'],
  ['+10:30', 'Adelaide (summer), Lord Howe (winter)'],
  ['+11:00', 'Sydney (summer), Solomon Islands'],
  ['+12:00', 'Fiji, Auckland (winter)'],
  ['+12:45', 'Chatham Islands'],
  ['+13:00', 'Auckland (summer), Tonga'],
  ['+13:45', 'Chatham Islands (summer)'],
  ['+14:00', 'Kiribati (Line Islands)'],
];

/** The choices of a zone chooser; a stored value not in the list comes first. */
export function zoneChoices(current: string): { value: string; label: string }[] {
  const list = ZONES.map(([z, places]) => ({ value: z, label: `UTC${z} · ${places}` }));
  return ZONES.some(([z]) => z === current) || !current ? list : [{ value: current, label: `UTC${current}` }, ...list];
}
