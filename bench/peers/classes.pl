# Objects: method calls, attribute updates and overriding in a small class family.
use strict;
use warnings;

package Vec;
sub new { my ($c, $x, $y) = @_; return bless {x => $x, y => $y}, $c }
sub add { my ($s, $o) = @_; return Vec->new($s->{x} + $o->{x}, $s->{y} + $o->{y}) }
sub dot { my ($s, $o) = @_; return $s->{x} * $o->{x} + $s->{y} * $o->{y} }

package Particle;
sub new {
    my ($c, $x, $y, $dx, $dy) = @_;
    return bless {pos => Vec->new($x, $y), vel => Vec->new($dx, $dy), hits => 0}, $c;
}
sub weight { return 1 }
sub step {
    my ($s, $limit) = @_;
    $s->{pos} = $s->{pos}->add($s->{vel});
    if ($s->{pos}{x} > $limit || $s->{pos}{x} < -$limit) {
        $s->{vel} = Vec->new(-$s->{vel}{x}, $s->{vel}{y});
        $s->{hits}++;
    }
    if ($s->{pos}{y} > $limit || $s->{pos}{y} < -$limit) {
        $s->{vel} = Vec->new($s->{vel}{x}, -$s->{vel}{y});
        $s->{hits}++;
    }
}

package Heavy;
our @ISA = ('Particle');
sub weight { return 3 }

package Tally;
sub new { return bless {total => 0, calls => 0}, $_[0] }
sub add {
    my ($s, $k) = @_;
    $s->{total} = ($s->{total} + $k) % 1000003;
    $s->{calls}++;
}

package main;

sub run {
    my ($n) = @_;
    my @parts;
    for my $i (0 .. 19) {
        if ($i % 3 == 0) {
            push @parts, Heavy->new($i, -$i, 1 + $i % 4, 2 - $i % 5);
        } else {
            push @parts, Particle->new(-$i, $i, 3 - $i % 7, 1 + $i % 3);
        }
    }
    my $tally = Tally->new();
    for my $s (1 .. $n) {
        for my $p (@parts) {
            $p->step(100);
            $tally->add($p->{pos}->dot($p->{vel}) * $p->weight());
        }
    }
    my $hits = 0;
    $hits += $_->{hits} for @parts;
    return ($tally->{total}, $tally->{calls}, $hits);
}

my $n = @ARGV ? $ARGV[0] : 20000;
printf "total %d calls %d hits %d\n", run($n);
