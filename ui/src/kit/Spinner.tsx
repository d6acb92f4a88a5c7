// A faint circle with a turning quarter arc.

export function Spinner({ size = 14 }: { size?: number }) {
  return (
    <svg className="vorn-spinner" width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
      <circle cx="8" cy="8" r="6" opacity={0.22} />
      <path d="M8 2a6 6 0 0 1 6 6" strokeLinecap="round" />
    </svg>
  );
}
