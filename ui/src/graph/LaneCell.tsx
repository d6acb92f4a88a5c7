// One row's lane drawing: the lines through the row and the commit's dot.

import { Icon } from '../kit/Icon';
import './graph.css';
import { laneGeometry, ROW_HEIGHT, STASH_COLOR, stashBadgeTitle, WIP_COLOR, type LaneRow } from '../model/graph/lanes';

const stroke = (color: number) =>
  color === WIP_COLOR ? 'var(--wip-lane, hsl(var(--muted-foreground)))'
  : color === STASH_COLOR ? 'var(--stash-lane, hsl(var(--muted-foreground)))'
  : `var(--lane-${color})`;

export interface LaneCellProps {
  row: LaneRow;
  avatar: string | null;
  initials: string;
  dimmed: boolean;
  ring: 'secondary' | 'ai' | null;
  leaving: boolean;
}

export function LaneCell({ row, avatar, initials, dimmed, ring, leaving }: LaneCellProps) {
  const g = laneGeometry(row, undefined, undefined, leaving);
  const { x, y, color, kind } = g.dot;
  const fill = stroke(color);
  const clip = `lane-clip-${x}-${y}`;
  return (
    <svg className="vorn-lane-cell" width={g.width} height={ROW_HEIGHT} aria-hidden="true">
      {g.paths.map((p, i) => (
        <path
          key={i}
          d={p.d}
          fill="none"
          stroke={stroke(p.color)}
          strokeWidth={2}
          strokeDasharray={p.color === WIP_COLOR ? '3 3' : p.color === STASH_COLOR ? '0 6' : undefined}
          strokeLinecap={p.color === STASH_COLOR ? 'round' : undefined}
          className={p.march ? 'vorn-lane-march' : undefined}
        />
      ))}
      <g opacity={dimmed ? 0.3 : 1}>
        {kind === 'stash' && (
          <g>
            <rect x={x - 9} y={y - 9} width={18} height={18} rx={4} fill={fill} />
            <g transform={`translate(${x - 6} ${y - 6})`} color="hsl(var(--background))">
              <Icon name="stash" size={12} />
            </g>
          </g>
        )}
        {kind === 'wip' && <circle cx={x} cy={y} r={5} fill="none" stroke={fill} strokeWidth={2} strokeDasharray="3 3" data-dot="wip" />}
        {kind === 'merge' && <circle cx={x} cy={y} r={4} fill="hsl(var(--background))" stroke={fill} strokeWidth={2} data-dot="merge" />}
        {kind === 'commit' &&
          (leaving ? (
            <circle cx={x} cy={y} r={11} fill="none" stroke={fill} strokeWidth={2} data-dot="leaving" />
          ) : (
            <g data-dot="commit">
              <circle cx={x} cy={y} r={12} fill={fill} />
              {avatar ? (
                <>
                  <clipPath id={clip}>
                    <circle cx={x} cy={y} r={10} />
                  </clipPath>
                  <image href={avatar} x={x - 10} y={y - 10} width={20} height={20} clipPath={`url(#${clip})`} />
                </>
              ) : (
                <text x={x} y={y} fontSize={9} fontWeight="bold" textAnchor="middle" dominantBaseline="central" fill="white">
                  {initials}
                </text>
              )}
            </g>
          ))}
      </g>
      {ring && (
        <circle cx={x} cy={y} r={14.5} fill="none" strokeWidth={1.5} strokeDasharray="3 3" stroke={ring === 'ai' ? 'hsl(var(--emphasised))' : 'hsl(var(--secondary))'} />
      )}
      {row.stashed.length > 0 && (
        <g className="vorn-stash-badge">
          <title>{stashBadgeTitle(row.stashed)}</title>
          <circle cx={x + 10} cy={y - 10} r={6.5} fill={stroke(STASH_COLOR)} />
          <text x={x + 10} y={y - 10} fontSize={9} textAnchor="middle" dominantBaseline="central" fill="hsl(var(--background))">
            {row.stashed.length}
          </text>
        </g>
      )}
    </svg>
  );
}
