import { endpoints, type Endpoints } from "../native";

// One outside service's base address as the native side handed it over, or
// an empty text before the bridge exists (tests that do not need it).
export function endpoint(key: keyof Endpoints): string {
  try {
    return endpoints()[key] ?? "";
  } catch {
    return "";
  }
}
