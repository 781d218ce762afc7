// A configuration profile installed on the device, as GetProFileList lists it.
export interface Profile {
  Identifier: string;
  Description: string;
  IsActive: boolean;
  PayloadDescription: string;
  PayloadDisplayName: string;
}
