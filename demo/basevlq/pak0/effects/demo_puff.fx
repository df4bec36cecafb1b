// What a spark leaves where it burns out: a few small sprites of smoke drifting up and spreading.

effect effects/demo_puff
{
	spawner "puff"
	{
		count 3, 3
		sprite
		{
			duration 0.4, 0.6
			material "particles/demo_spark"
			start
			{
				velocity { box -4, -4, 4, 4, 4, 12 }
				size { point 2, 2 }
			}
			end
			{
				size { point 6, 6 }
			}
		}
	}
}
