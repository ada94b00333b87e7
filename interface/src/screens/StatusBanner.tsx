import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

interface StatusBannerProps {
  /** The second class: `checking`, `connected` or `error`. */
  kind: string;
  children: ComponentChildren;
}

/**
 * A status banner that assistive technology announces: an error at once, any other status when the reader
 * is idle. Give it its kind as key too, so that a change of kind inserts a new live region, which screen
 * readers announce more reliably than a role changed in place.
 */
export function StatusBanner({ kind, children }: StatusBannerProps) {
  const error = kind === 'error';
  const banner = useRef<HTMLDivElement>(null);
  // A banner opens below the controls that caused it, at the window's smallest below its bottom edge.
  useLayoutEffect(() => banner.current?.scrollIntoView?.({ block: 'nearest' }), []);
  return (
    <div
      ref={banner}
      class={`status-banner ${kind}`}
      role={error ? 'alert' : 'status'}
      aria-live={error ? 'assertive' : 'polite'}
      // The text may come from the service, in any language.
      dir="auto"
    >
      {children}
    </div>
  );
}
