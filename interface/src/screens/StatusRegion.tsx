import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

export interface Banner {
  /** The banner's second class: `checking`, `connected` or `error`. */
  kind: string;
  /** Its text: a banner whose kind or text changes is a new banner, told anew. */
  text: string;
}

interface StatusRegionProps {
  /** The region's id; the banner in it is `<id>-banner`. */
  id: string;
  /** `alert` for errors, told at once; `status` for the rest, told when the reader is idle. */
  role: 'alert' | 'status';
  /** The banner shown in the region, or null. */
  banner: Banner | null;
  /** The ids of the texts that name the banner; the banner's whole text when not given. */
  labelledBy?: string;
  /** The ids of texts that tell what came with the banner (an emptied list). */
  describedBy?: string;
  children?: ComponentChildren;
}

/**
 * A live region that is always in the document, so that a banner put into it is announced (a live region
 * inserted already filled is not), and that takes the focus when a new banner appears in it: Orca reads a
 * WebKitGTK page by its focus and tells no live region there. A banner that is there when the region is
 * first drawn is left to the screen's own announcement.
 */
export function StatusRegion({ id, role, banner, labelledBy, describedBy, children }: StatusRegionProps) {
  const region = useRef<HTMLDivElement>(null);
  const bannerElement = useRef<HTMLDivElement>(null);
  const drawnBefore = useRef(false);
  const identity = banner ? `${banner.kind}\n${banner.text}` : null;

  useLayoutEffect(() => {
    const first = !drawnBefore.current;
    drawnBefore.current = true;
    if (identity === null) return;
    // A banner opens below the controls that caused it, at the window's smallest below its bottom edge.
    bannerElement.current?.scrollIntoView?.({ block: 'nearest' });
    if (!first) region.current?.focus({ preventScroll: true });
  }, [identity]);

  return (
    <div
      ref={region}
      id={id}
      class="status-region"
      role={role}
      aria-live={role === 'alert' ? 'assertive' : 'polite'}
      aria-labelledby={banner ? (labelledBy ?? `${id}-banner`) : undefined}
      aria-describedby={banner ? describedBy : undefined}
      tabIndex={-1}
    >
      {banner && (
        // The text may come from the service, in any language.
        <div ref={bannerElement} id={`${id}-banner`} class={`status-banner ${banner.kind}`} dir="auto">
          {children}
        </div>
      )}
    </div>
  );
}
