import type { Settings } from '../../bridge/types';

export const settingsSections = ['general', 'security', 'connection', 'about'] as const;
export type SettingsSectionId = (typeof settingsSections)[number];

export const frameRateChoices = [15, 30, 45, 60] as const;
export const computerNameMaxLength = 64;
const portDigits = 5;

export function portFieldText(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, portDigits);
}

export function portValid(text: string): boolean {
  const port = Number(text || 0);
  return Number.isInteger(port) && port >= 1024 && port <= 65535;
}

export function nameChanged(text: string, settings: Settings): boolean {
  return text.trim() !== settings.computerName;
}

export function addressChanged(text: string, settings: Settings): boolean {
  return text.trim().replace(/\/+$/, '') !== settings.serverUrl;
}
